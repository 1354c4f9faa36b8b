// The browser store's own error texts, and the one mapping of platform storage exceptions to
// them. An AppError raised inside a transaction passes through unchanged.
import {
  is_abort_error, is_app_error, is_quota_exceeded_error, make_app_error, type AppError,
} from '../bridge/app_error';

export const BrowserMessages = {
  quota: '瀏覽器儲存空間已達上限，原有資料已保留',
  aborted: '瀏覽器儲存交易未完成',
  cannotOpen: '瀏覽器儲存空間無法開啟，請關閉其他分頁後重試',
  unavailable: '瀏覽器儲存空間無法使用',
  ownerChanged: '儲存權已由另一個分頁接管，請重新載入後再試',
  legacyInvalid: '舊版照片資料格式無效，原始資料已保留',
  snapshotOverwrite: '處理影像不可覆寫',
  targetNameInvalid: '目標檔名無效',
  photoMissing: '收據檔案不存在',
  readerClaims: '處理影像讀取權記錄無法確認，影像已保留',
  referencesUnproven: '處理影像參照無法完整確認，影像已保留',
  snapshotFormat: '處理影像格式無效',
  snapshotPath: '處理影像路徑無效',
  sidecarMustBeJson: '收據資料必須使用 JSON 檔案',
  sidecarTooLarge: '收據資料超過 1 MiB 支援上限，原始資料已保留',
  sidecarEncoding: '收據資料編碼無效，原始資料已保留',
  scanBusy: '收據清單掃描忙碌、逾時或已取消，原始資料已保留',
  scanOutOfRange: '收據清單超出安全範圍或含有無法讀取的資料，原始資料已保留',
  scanPosition: '收據清單分頁已失效或不屬於此掃描，請重新讀取',
  captureOpen: '拍攝作業尚未結束，已保留處理影像',
  noCredentials: '瀏覽器模式不支援安全憑證與雲端上傳',
  noLifetimeMetrics: '瀏覽器模式不支援原生作業生命週期指標',
  noReclamationReport: '瀏覽器模式不支援原生處理影像回收檢查',
  settingsKeyNotCleaned: '無法確認舊版憑證已清理，請重新讀取設定後重試',
  settingsUnreadable: '設定格式無法讀取，原始設定已保留',
  settingsWithKey: '普通設定不可包含 API 金鑰',
} as const;

export const owner_changed = (): AppError => make_app_error('STORAGE_OWNER_CHANGED', BrowserMessages.ownerChanged);
export const storage_unavailable = (): AppError => make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.unavailable);

export function browser_storage_error(error: unknown): AppError {
  if (is_app_error(error)) return error;
  if (is_quota_exceeded_error(error)) return make_app_error('STORAGE_QUOTA_EXCEEDED', BrowserMessages.quota, error);
  if (is_abort_error(error)) return make_app_error('STORAGE_ABORTED', BrowserMessages.aborted, error);
  return make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.unavailable, error);
}

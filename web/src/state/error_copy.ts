// What a notice says for each error code, with its recovery actions. The storage codes depend
// on where the data lives (native files or browser storage) and on the operation that failed.
import type { ErrorCode } from '../bridge/app_error';

export type NoticeActionId =
  | 'retry-recovery' | 'retry-permission' | 'open-system-settings' | 'rescan-devices' | 'reconnect-camera'
  | 'switch-camera-device' | 'retry-save' | 'choose-directory' | 'open-directory' | 'reset-stability'
  | 'switch-to-today-batch';

export interface NoticeAction {
  readonly actionId: NoticeActionId;
  readonly label: string;
}

export interface ErrorCopy {
  readonly message: string;
  readonly actions: readonly NoticeAction[];
}

export type StorageBackend = 'unknown' | 'native' | 'browser';
export type ErrorOperation = 'recovery' | 'save' | 'generic';

const retryRecovery: NoticeAction = { actionId: 'retry-recovery', label: '重試復原' };
const retrySave: NoticeAction = { actionId: 'retry-save', label: '重試儲存' };
const chooseDirectory: NoticeAction = { actionId: 'choose-directory', label: '重新選擇資料夾' };
const reconnect: NoticeAction = { actionId: 'reconnect-camera', label: '重新連線' };

/** A folder whose receipts exceed what one reading may list: the cure is another folder. */
export const RECEIPT_LIMIT_TEXT =
  '此儲存資料夾已達 10,000 筆收據上限，原有照片與收據資料已保留。請重新選擇儲存資料夾，新收據將存入新的資料夾。';

const row = (message: string, ...actions: NoticeAction[]): ErrorCopy => ({ message, actions });

export const ErrorCopyTable: Readonly<Partial<Record<ErrorCode, ErrorCopy>>> = {
  STARTUP_TIMEOUT: row('啟動步驟等候逾時，請查看日誌後重試；原始資料已保留。', retryRecovery),
  CAMERA_TIMEOUT: row('攝影機回應逾時，請確認權限及裝置連線後重試。', reconnect),
  PERMISSION_DENIED: row('攝影機權限遭拒，無法預覽畫面。請在系統設定中允許本應用程式存取攝影機後重試。',
    { actionId: 'retry-permission', label: '重新授權' }, { actionId: 'open-system-settings', label: '開啟系統設定' }),
  NO_CAMERA: row('未偵測到可用攝影機，請確認攝影機已連線後重新掃描。', { actionId: 'rescan-devices', label: '重新掃描裝置' }),
  CAMERA_DISCONNECTED: row('原攝影機已斷線，是否切換到其他可用攝影機？', { actionId: 'switch-camera-device', label: '切換其他設備' }),
  CAMERA_UNSUPPORTED: row('目前裝置不支援此項相機控制，預覽和拍照不受影響。'),
  CAMERA_NEEDS_MANUAL_SELECTION: row('首次開啟僅支援 USB 或 Desk View 攝影機，請在裝置區選擇合適設備後重新連線。', reconnect),
  CAMERA_CONSTRAINT_FAILED: row('相機控制設定失敗，已恢復最近一次有效設定。'),
  DIRECTORY_NOT_ALLOWED: row('儲存資料夾無法使用或沒有存取權限，請重新選擇儲存資料夾。', chooseDirectory),
  DIRECTORY_GRANTS_UNAVAILABLE: row('資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試復原。', retryRecovery),
  FILE_NOT_ALLOWED: row('此檔案不在允許的收據範圍內，無法存取。'),
  FILE_NOT_FOUND: row('找不到收據檔案，可能已被移動或刪除。'),
  DIRECTORY_CREATE_FAILED: row('建立儲存資料夾失敗，可以重試儲存或重新選擇資料夾。', retrySave, chooseDirectory),
  PHOTO_WRITE_FAILED: row('照片寫入失敗，可以重試儲存或重新選擇資料夾。', retrySave, chooseDirectory),
  DISK_FULL: row('磁碟空間不足，無法儲存照片。請釋放空間後重試，或更換儲存資料夾。', retrySave, chooseDirectory),
  CONFIG_READ_FAILED: row('設定無法讀取，原始設定已保留。請確認存取權限與設定檔格式後重試。'),
  CONFIG_WRITE_FAILED: row('設定儲存失敗，本次修改可能不會在重新啟動後保留。'),
  INVALID_ARGUMENT: row('設定參數無效，請修改後重試，或恢復預設值。', { actionId: 'reset-stability', label: '恢復預設值' }),
  METADATA_CONFLICT: row('收據資料已變更，請重新載入後重試。'),
  METADATA_CORRUPT: row('收據資料損壞或版本不支援，原始資料已保留。'),
  RECEIPT_LIMIT_REACHED: row(RECEIPT_LIMIT_TEXT, chooseDirectory),
  STORAGE_COMMIT_UNCERTAIN: row('檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。'),
  RUNTIME_UNAVAILABLE: row('無法確認應用程式功能，原有儲存位置未變更。請重試。'),
  RUNTIME_INCOMPATIBLE: row('應用程式功能版本不相容，原有儲存位置未變更。'),
  OCR_INTERRUPTED: row('上次文字辨識未完成，照片已保留，可重新辨識。'),
  OCR_LOW_CONFIDENCE: row('文字辨識結果不確定，照片已保留，可重新辨識。'),
  OCR_TIMEOUT: row('文字辨識逾時，照片已保留。'),
  OCR_UNAVAILABLE: row('文字辨識引擎無法使用，照片已保留。'),
  OCR_INVALID_RESULT: row('文字辨識回應格式無效，照片已保留，可重新辨識。'),
  OCR_CANCELLED: row('文字辨識已取消，照片已保留。'),
  OCR_BUSY: row('文字辨識忙碌中，請稍後重試。'),
  SNAPSHOT_IN_USE: row('處理影像仍在使用中，請稍後重試。'),
  CREDENTIAL_UNAVAILABLE: row('安全憑證儲存無法使用，請解鎖後重試。'),
  CREDENTIAL_ACCESS_DENIED: row('系統拒絕安全憑證存取，請解鎖或允許存取後重試。'),
  CREDENTIAL_VERIFICATION_FAILED: row('無法確認憑證已安全儲存，原始設定已保留。'),
  CREDENTIAL_MIGRATION_FAILED: row('安全憑證移轉尚未完成，原始資料已保留，請重試。'),
  CREDENTIAL_MIGRATION_UNCERTAIN: row('安全憑證已保留，請重新讀取設定以確認移轉。'),
  CREDENTIAL_DESTINATION_CHANGED: row('上傳目的地已變更，請重新設定此目的地的憑證。'),
  CREDENTIAL_NOT_CONFIGURED: row('請先設定上傳憑證。'),
  UPLOAD_RETRYABLE: row('伺服器暫時無法接受上傳，將稍後重試。'),
  UPLOAD_REJECTED: row('伺服器拒絕上傳，請檢查設定後重試。'),
  UPLOAD_OUTCOME_UNKNOWN: row('上傳結果不明，請先確認伺服器是否已收到照片。'),
  UPLOAD_INTERRUPTED: row('上次上傳未完成確認，請先檢查伺服器端結果。'),
  UPLOAD_FAILED: row('收據上傳失敗，請查看上傳狀態。'),
  REMOTE_BATCH_UNAUTHORIZED: row('API Key 無效或已停用，無法同步遠端批次。'),
  REMOTE_BATCH_UNAVAILABLE: row('無法從伺服器取得批次資料，請確認網路與上傳網址。'),
  ME_UNAUTHORIZED: row('API Key 無效或已停用，請重新登入。'),
  ME_UNAVAILABLE: row('無法驗證登入狀態，請確認網路與登錄網址。'),
  OPEN_URL_FAILED: row('無法開啟外部網址。'),
  PHOTO_DELETE_FAILED: row('無法刪除收據資料。'),
  UNKNOWN: row('發生未知錯誤，請重試。'),
};

const storageCodes: ReadonlySet<ErrorCode> = new Set([
  'STORAGE_UNAVAILABLE', 'STORAGE_ABORTED', 'STORAGE_QUOTA_EXCEEDED', 'STORAGE_OWNER_CHANGED',
]);

function storage_message(code: ErrorCode, backend: StorageBackend, operation: ErrorOperation): string {
  if (backend === 'browser') {
    switch (code) {
      case 'STORAGE_QUOTA_EXCEEDED':
        return operation === 'recovery'
          ? '瀏覽器儲存空間已達上限，原有照片與收據資料已保留。請清理此網站的瀏覽器儲存空間後重試；不要清除尚未備份的資料。'
          : '瀏覽器儲存空間已達上限，原有照片與收據資料已保留。請清理此網站的瀏覽器儲存空間後重試。';
      case 'STORAGE_ABORTED':
        return '瀏覽器儲存交易被中止，原有照片與收據資料已保留。請關閉其他分頁或稍候後重試。';
      case 'STORAGE_OWNER_CHANGED':
        return '另一個瀏覽器分頁接管了儲存作業，原有資料已保留。請重新載入頁面後重試。';
      default:
        return '瀏覽器儲存空間目前無法使用，原有照片與收據資料已保留。請確認瀏覽器儲存權限後重試。';
    }
  }
  if (backend === 'native') {
    switch (code) {
      case 'STORAGE_QUOTA_EXCEEDED':
        return '儲存空間已達上限，原有照片與收據資料已保留。請釋放磁碟空間後重試，或重新選擇儲存資料夾。';
      case 'STORAGE_ABORTED':
        return '儲存作業被中止，原有照片與收據資料已保留。請重試，或重新選擇儲存資料夾。';
      default:
        return '儲存空間目前無法使用，原有照片與收據資料已保留。請確認存取權限後重試，或重新選擇儲存資料夾。';
    }
  }
  return '儲存作業未完成，原有照片與收據資料已保留。請重試。';
}

export function error_copy(code: ErrorCode, backend: StorageBackend, operation: ErrorOperation = 'generic'): ErrorCopy {
  if (storageCodes.has(code)) {
    const first: NoticeAction = operation === 'recovery' ? retryRecovery
      : operation === 'save' ? retrySave : { actionId: 'retry-recovery', label: '重試' };
    return {
      message: storage_message(code, backend, operation),
      actions: backend === 'native' ? [first, chooseDirectory] : [first],
    };
  }
  return ErrorCopyTable[code] ?? ErrorCopyTable.UNKNOWN!;
}

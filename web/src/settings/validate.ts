// Validation of a settings record before it is saved: field key → the message the settings
// panel shows. Bools must be bools and numbers finite.
import { OcrProviders, StabilityParameterTable, type AppSettings, type OcrProvider } from './app_settings';
import { is_valid_upload_base_url } from './upload_base_url';

export interface SettingsValidation {
  valid: boolean;
  fieldErrors: Record<string, string>;
}

export function stability_error_text(key: string): string {
  const row = StabilityParameterTable.find((candidate) => candidate.key === key);
  if (!row) return '穩定參數無效，已還原為預設值';
  return `${row.label}必須介於 ${row.min} 至 ${row.max}（含邊界）${row.unit}範圍內`;
}

const isBool = (value: unknown) => typeof value === 'boolean';
const isTextOrNull = (value: unknown) => typeof value === 'string' || value === null;
const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

const rangeRows: { key: keyof AppSettings; min: number; max: number; integer: boolean }[] = [
  { key: 'receiptBottomThreshold', min: 0, max: 1, integer: false },
  { key: 'receiptMinAreaRatio', min: 0, max: 1, integer: false },
  { key: 'receiptMaxAreaRatio', min: 0, max: 1, integer: false },
  { key: 'receiptMinTextScore', min: 0, max: 1, integer: false },
  { key: 'receiptStableFrameCount', min: 2, max: 30, integer: true },
  { key: 'receiptSampleIntervalMs', min: 50, max: 1000, integer: true },
];

export function validate_settings(settings: AppSettings): SettingsValidation {
  const errors: Record<string, string> = {};
  const s = settings as unknown as Record<string, unknown>;
  const stability = (typeof settings.stability === 'object' && settings.stability !== null
    ? settings.stability : {}) as unknown as Record<string, unknown>;
  for (const row of StabilityParameterTable) {
    const value = stability[row.key];
    if (!isFiniteNumber(value) || value < row.min || value > row.max || (row.integer && !Number.isInteger(value))) {
      errors[`stability.${row.key}`] = stability_error_text(row.key);
    }
  }
  if (stability['algorithm'] !== 'grayscale' && stability['algorithm'] !== 'chroma') {
    errors['stability.algorithm'] = '穩定偵測演算法必須是灰度幀差法或色度幀差法';
  }
  const check = (key: string, ok: boolean, message: string) => {
    if (!ok) errors[key] = message;
  };
  check('selectedCameraId', isTextOrNull(s['selectedCameraId']), '所選攝影機 ID 必須是字串或 null');
  check('autoDetectEnabled', isBool(s['autoDetectEnabled']), '自動偵測開關必須是布林值');
  check('mirrorPreview', isBool(s['mirrorPreview']), '鏡像預覽必須是布林值');
  check('receiptFramingMode', ['off', 'auto', 'manual'].includes(s['receiptFramingMode'] as string),
    '選框模式必須是 off、auto 或 manual');
  check('receiptOcrEnabled', isBool(s['receiptOcrEnabled']), 'OCR 開關必須是布林值');
  check('ocrProvider', OcrProviders.includes(s['ocrProvider'] as OcrProvider), 'OCR 引擎選擇無效');
  check('retainOriginalCapture', isBool(s['retainOriginalCapture']), '保留原圖開關必須是布林值');
  check('liveInspectionEnabled', isBool(s['liveInspectionEnabled']), '實時參數觀察開關必須是布林值');
  check('saveDirectory', isTextOrNull(s['saveDirectory']), '儲存資料夾必須是字串或 null');
  const detection = (s['documentDetection'] ?? {}) as Record<string, unknown>;
  for (const key of ['enabled', 'qrEnabled', 'paperEnabled']) {
    check(`documentDetection.${key}`, isBool(detection[key]), '文件偵測開關必須是布林值');
  }
  for (const row of rangeRows) {
    const value = s[row.key];
    check(row.key, isFiniteNumber(value) && value >= row.min && value <= row.max &&
      (!row.integer || Number.isInteger(value)), `${row.key}必須介於 ${row.min} 至 ${row.max} 範圍內`);
  }
  check('uploadEnabled', isBool(s['uploadEnabled']), '雲端上傳開關必須是布林值');
  check('uploadBaseUrl', is_valid_upload_base_url(s['uploadBaseUrl']), '上傳網址須為 HTTPS，且不可包含帳密、查詢或片段');
  check('autoUploadSuspect', isBool(s['autoUploadSuspect']), '存疑自動上傳開關必須是布林值');
  check('loginDisplayName', isTextOrNull(s['loginDisplayName']), '登入者顯示名稱必須是字串或 null');
  const duplicateCheck = (s['duplicateCheck'] ?? {}) as Record<string, unknown>;
  check('duplicateCheck.enabled', isBool(duplicateCheck['enabled']), '查重總開關必須是布林值');
  check('duplicateCheck.scope', duplicateCheck['scope'] === 'current-batch' || duplicateCheck['scope'] === 'all-batches',
    '查重範圍必須是本批次或所有批次');
  check('duplicateCheck.windowDays', [0, 7, 30, 60].includes(duplicateCheck['windowDays'] as number),
    '查重時間窗必須是今天、近 7 天、近 30 天或近 60 天');
  const remote = (s['duplicateCheckRemote'] ?? {}) as Record<string, unknown>;
  const batches = remote['batches'];
  if (!Array.isArray(batches)) {
    errors['duplicateCheckRemote.batches'] = '遠端查重快取必須是陣列';
  } else if (!batches.every((entry: unknown) => typeof entry === 'object' && entry !== null &&
      typeof (entry as Record<string, unknown>)['batchNo'] === 'string' &&
      Array.isArray((entry as Record<string, unknown>)['documentNumbers']))) {
    errors['duplicateCheckRemote.batches'] = '遠端查重快取內容無效';
  }
  const min = s['receiptMinAreaRatio'];
  const max = s['receiptMaxAreaRatio'];
  if (!errors['receiptMinAreaRatio'] && isFiniteNumber(min) && isFiniteNumber(max) && min > max) {
    errors['receiptMinAreaRatio'] = '收據最小面積占比不可大於最大面積占比';
  }
  return { valid: Object.keys(errors).length === 0, fieldErrors: errors };
}


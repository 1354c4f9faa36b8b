// The one settings record of the interface, its defaults and the table of tunable stability
// parameters that the settings panel shows.
import { current_web_view_info, type WebViewInfo } from '../platform/web_view_info';
import { BUILT_IN_UPLOAD_BASE_URL } from './app_identity';

export type OcrProvider = 'apple-vision' | 'windows-media-ocr' | 'windows-media-ocr-english' | 'paddleocr' | 'none';
export const OcrProviders: readonly OcrProvider[] = [
  'apple-vision', 'windows-media-ocr', 'windows-media-ocr-english', 'paddleocr', 'none',
];
export type ReceiptFramingMode = 'off' | 'auto' | 'manual';
export type StabilityAlgorithm = 'grayscale' | 'chroma';
export type DuplicateScope = 'current-batch' | 'all-batches';

export interface StabilitySettings {
  stableFrameCount: number;
  similarityThreshold: number;
  pixelDifferenceThreshold: number;
  sampleIntervalMs: number;
  cooldownMs: number;
  comparisonWidth: number;
  algorithm: StabilityAlgorithm;
  blankSimilarityThreshold: number;
}

export type StabilityNumberKey = Exclude<keyof StabilitySettings, 'algorithm' | 'blankSimilarityThreshold'>;

export interface StabilityParameter {
  key: StabilityNumberKey;
  default: number;
  min: number;
  max: number;
  step: number;
  integer: boolean;
  label: string;
  unit: string;
  effect: string;
}

export const StabilityParameterTable: readonly StabilityParameter[] = [
  { key: 'stableFrameCount', default: 8, min: 2, max: 30, step: 1, integer: true, label: '連續穩定影格數', unit: '影格',
    effect: '數值越大越不容易誤觸發，但等待時間越長' },
  { key: 'similarityThreshold', default: 0.985, min: 0.9, max: 0.999, step: 0.001, integer: false, label: '相似度閾值',
    unit: '0~1', effect: '數值越高，要求畫面越相似' },
  { key: 'pixelDifferenceThreshold', default: 0.015, min: 0.001, max: 0.1, step: 0.001, integer: false,
    label: '平均像素差異閾值', unit: '正規化像素值', effect: '數值越低，要求畫面變化越小' },
  { key: 'sampleIntervalMs', default: 100, min: 50, max: 1000, step: 10, integer: true, label: '取樣間隔', unit: '毫秒',
    effect: '數值越小反應越快，但計算量越高' },
  { key: 'cooldownMs', default: 1500, min: 0, max: 10000, step: 100, integer: true, label: '拍照後冷卻時間', unit: '毫秒',
    effect: '避免同一畫面在短時間內重複拍攝' },
  { key: 'comparisonWidth', default: 320, min: 80, max: 320, step: 10, integer: true, label: '比較影格寬度', unit: '像素',
    effect: '數值越大比較越精細，但計算量越高' },
];

export const DefaultStability: Readonly<StabilitySettings> = Object.freeze({
  stableFrameCount: 8,
  similarityThreshold: 0.985,
  pixelDifferenceThreshold: 0.015,
  sampleIntervalMs: 100,
  cooldownMs: 1500,
  comparisonWidth: 320,
  algorithm: 'chroma',
  blankSimilarityThreshold: 0.95,
});

export interface RemoteBatch { batchNo: string; title: string; createdAt: string }
export interface RemoteDuplicateBatch { batchNo: string; documentNumbers: string[]; [key: string]: unknown }

export interface AppSettings {
  cloudFrontendUrl: null;
  cloudFrontendEnabled: false;
  cloudFrontendNavigationAttempt: null;
  selectedCameraId: string | null;
  autoDetectEnabled: boolean;
  mirrorPreview: boolean;
  saveDirectory: string | null;
  stability: StabilitySettings;
  cameraControls: { autoExposure: null; autoWhiteBalance: null };
  documentDetection: { enabled: boolean; qrEnabled: boolean; paperEnabled: boolean };
  receiptFramingMode: ReceiptFramingMode;
  receiptBottomThreshold: number;
  receiptMinAreaRatio: number;
  receiptMaxAreaRatio: number;
  receiptMinTextScore: number;
  receiptStableFrameCount: number;
  receiptSampleIntervalMs: number;
  receiptOcrEnabled: boolean;
  ocrProvider: OcrProvider;
  retainOriginalCapture: boolean;
  liveInspectionEnabled: boolean;
  blankDeskReferenceEnabled: false;
  currentBatchName: string | null;
  currentBatchDate: string | null;
  remoteBatches: RemoteBatch[];
  remoteBatchesUpdatedAt: string | null;
  selectedBatchNo: string | null;
  selectedBatchDocumentNumbers: string[];
  minVisibleCharsThreshold: number;
  uploadEnabled: boolean;
  uploadBaseUrl: string;
  uploadCredentialConfigured: boolean;
  autoUploadSuspect: boolean;
  loginDisplayName: string | null;
  duplicateCheck: { enabled: boolean; scope: DuplicateScope; windowDays: 0 | 7 | 30 | 60 };
  duplicateCheckRemote: { batches: RemoteDuplicateBatch[]; updatedAt: string | null; windowDays: number };
}

export type PartialSettings = {
  [K in keyof AppSettings]?: AppSettings[K] extends (infer E)[] ? E[]
    : AppSettings[K] extends object ? Partial<AppSettings[K]> : AppSettings[K];
};

// The desktop window on Linux names no platform the engines were made for; there the platform's
// own engine, served under the "windows-media-ocr" name, is the default.
export function default_ocr_provider(info: WebViewInfo): OcrProvider {
  const platform = info.platform.toLowerCase();
  if (info.userAgent.includes('Mac') || platform.includes('mac')) return 'apple-vision';
  if (info.userAgent.includes('Windows') || platform.includes('win')) return 'paddleocr';
  return info.desktop === true ? 'windows-media-ocr' : 'none';
}

export function default_settings(info: WebViewInfo = current_web_view_info()): AppSettings {
  return {
    cloudFrontendUrl: null,
    cloudFrontendEnabled: false,
    cloudFrontendNavigationAttempt: null,
    selectedCameraId: null,
    autoDetectEnabled: true,
    mirrorPreview: false,
    saveDirectory: null,
    stability: { ...DefaultStability },
    cameraControls: { autoExposure: null, autoWhiteBalance: null },
    documentDetection: { enabled: false, qrEnabled: false, paperEnabled: false },
    receiptFramingMode: 'auto',
    receiptBottomThreshold: 0.65,
    receiptMinAreaRatio: 0.05,
    receiptMaxAreaRatio: 0.75,
    receiptMinTextScore: 0.08,
    receiptStableFrameCount: 5,
    receiptSampleIntervalMs: 200,
    receiptOcrEnabled: true,
    ocrProvider: default_ocr_provider(info),
    retainOriginalCapture: false,
    liveInspectionEnabled: false,
    blankDeskReferenceEnabled: false,
    currentBatchName: null,
    currentBatchDate: null,
    remoteBatches: [],
    remoteBatchesUpdatedAt: null,
    selectedBatchNo: null,
    selectedBatchDocumentNumbers: [],
    minVisibleCharsThreshold: 10,
    uploadEnabled: false,
    uploadBaseUrl: BUILT_IN_UPLOAD_BASE_URL,
    uploadCredentialConfigured: false,
    autoUploadSuspect: false,
    loginDisplayName: null,
    duplicateCheck: { enabled: true, scope: 'current-batch', windowDays: 7 },
    duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: 7 },
  };
}

export function clone_settings(settings: AppSettings): AppSettings {
  return structuredClone(settings);
}

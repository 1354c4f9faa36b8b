// Turns any stored value into a complete AppSettings: every key by its own rule, anything else
// the default; repairs of older documents; the caches of a former service cleared.
import type { WebViewInfo } from '../platform/web_view_info';
import { BUILT_IN_UPLOAD_BASE_URL } from './app_identity';
import {
  default_settings, DefaultStability, OcrProviders, StabilityParameterTable, type AppSettings, type OcrProvider,
  type PartialSettings, type RemoteBatch, type RemoteDuplicateBatch, type StabilitySettings,
} from './app_settings';
import { canonical_upload_base_url } from './upload_base_url';

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isNonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const isFinite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const inUnit = (value: unknown): value is number => isFinite(value) && value >= 0 && value <= 1;
const wholeIn = (min: number, max: number) => (value: unknown): value is number =>
  isFinite(value) && Number.isInteger(value) && value >= min && value <= max;

function own(source: Loose, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(source, key) ? source[key] : undefined;
}
const has = (source: Loose, key: string) => Object.prototype.hasOwnProperty.call(source, key);

export function normalize_stability(value: unknown): { value: StabilitySettings; invalidFields: string[] } {
  const stored = isObject(value) ? value : {};
  const out: StabilitySettings = { ...DefaultStability };
  const invalidFields: string[] = [];
  for (const row of StabilityParameterTable) {
    if (!has(stored, row.key)) continue;
    const number = stored[row.key];
    if (isFinite(number) && number >= row.min && number <= row.max && (!row.integer || Number.isInteger(number))) {
      out[row.key] = number;
    } else {
      invalidFields.push(row.key);
    }
  }
  if (has(stored, 'algorithm')) {
    const algorithm = stored['algorithm'];
    if (algorithm === 'grayscale' || algorithm === 'chroma') out.algorithm = algorithm;
    else invalidFields.push('algorithm');
  }
  return { value: out, invalidFields };
}

function remote_batches(value: unknown): RemoteBatch[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Loose => isObject(entry) && isNonEmptyText(entry['batchNo']) &&
      isText(entry['title']) && isText(entry['createdAt']))
    .map((entry) => ({ batchNo: entry['batchNo'] as string, title: entry['title'] as string, createdAt: entry['createdAt'] as string }));
}

function duplicate_batches(value: unknown): RemoteDuplicateBatch[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Loose => isObject(entry) && isNonEmptyText(entry['batchNo']))
    .map((entry) => ({
      ...structuredClone(entry),
      batchNo: entry['batchNo'] as string,
      documentNumbers: Array.isArray(entry['documentNumbers']) ? entry['documentNumbers'].filter(isText) : [],
    }));
}

const windowDaysChoices = new Set([0, 7, 30, 60]);

export function normalize_settings(value: unknown, info?: WebViewInfo): AppSettings {
  const stored = isObject(value) ? value : {};
  const out = default_settings(info);
  const take = <K extends keyof AppSettings>(key: K, accept: (v: unknown) => boolean) => {
    const candidate = own(stored, key);
    if (accept(candidate)) out[key] = candidate as AppSettings[K];
  };
  const onlyTrue = <K extends keyof AppSettings>(key: K) => {
    if (has(stored, key)) (out[key] as boolean) = own(stored, key) === true;
  };

  take('selectedCameraId', isText);
  onlyTrue('autoDetectEnabled');
  onlyTrue('mirrorPreview');
  take('saveDirectory', isNonEmptyText);
  const stability = normalize_stability(own(stored, 'stability'));
  out.stability = stability.value;
  const storedStability = own(stored, 'stability');
  if (isObject(storedStability) && storedStability['comparisonWidth'] === 160) out.stability.comparisonWidth = 320;
  const detection = own(stored, 'documentDetection');
  if (isObject(detection)) {
    out.documentDetection = {
      enabled: detection['enabled'] === true,
      qrEnabled: detection['qrEnabled'] === true,
      paperEnabled: detection['paperEnabled'] === true,
    };
  }
  take('receiptFramingMode', (v) => v === 'off' || v === 'auto' || v === 'manual');
  take('receiptBottomThreshold', inUnit);
  take('receiptMinAreaRatio', inUnit);
  if (out.receiptMinAreaRatio === 0.08) out.receiptMinAreaRatio = 0.05;
  take('receiptMaxAreaRatio', inUnit);
  take('receiptMinTextScore', inUnit);
  take('receiptStableFrameCount', wholeIn(2, 30));
  take('receiptSampleIntervalMs', wholeIn(50, 1000));
  onlyTrue('receiptOcrEnabled');
  take('ocrProvider', (v) => OcrProviders.includes(v as OcrProvider));
  onlyTrue('retainOriginalCapture');
  onlyTrue('liveInspectionEnabled');
  take('currentBatchName', isText);
  take('currentBatchDate', isText);
  out.remoteBatches = remote_batches(own(stored, 'remoteBatches'));
  take('remoteBatchesUpdatedAt', isNonEmptyText);
  take('selectedBatchNo', isNonEmptyText);
  const documentNumbers = own(stored, 'selectedBatchDocumentNumbers');
  if (Array.isArray(documentNumbers)) out.selectedBatchDocumentNumbers = documentNumbers.filter(isText);
  const minChars = own(stored, 'minVisibleCharsThreshold');
  if (isFinite(minChars) && minChars >= 1) out.minVisibleCharsThreshold = Math.round(minChars);
  onlyTrue('uploadEnabled');
  onlyTrue('autoUploadSuspect');
  take('loginDisplayName', isNonEmptyText);
  const duplicateCheck = own(stored, 'duplicateCheck');
  if (isObject(duplicateCheck)) {
    const windowDays = duplicateCheck['windowDays'];
    out.duplicateCheck = {
      enabled: duplicateCheck['enabled'] !== false,
      scope: duplicateCheck['scope'] === 'all-batches' ? 'all-batches' : 'current-batch',
      windowDays: windowDaysChoices.has(windowDays as number) ? (windowDays as 0 | 7 | 30 | 60) : 7,
    };
  }
  const remote = own(stored, 'duplicateCheckRemote');
  if (isObject(remote)) {
    out.duplicateCheckRemote = {
      batches: duplicate_batches(remote['batches']),
      updatedAt: isNonEmptyText(remote['updatedAt']) ? remote['updatedAt'] : null,
      windowDays: isFinite(remote['windowDays']) && remote['windowDays'] >= 0 ? remote['windowDays'] : 7,
    };
  }

  const storedBaseUrl = own(stored, 'uploadBaseUrl');
  if (isText(storedBaseUrl) &&
      canonical_upload_base_url(storedBaseUrl) !== canonical_upload_base_url(BUILT_IN_UPLOAD_BASE_URL)) {
    out.remoteBatches = [];
    out.remoteBatchesUpdatedAt = null;
    out.selectedBatchNo = null;
    out.selectedBatchDocumentNumbers = [];
    out.duplicateCheckRemote = { batches: [], updatedAt: null, windowDays: out.duplicateCheck.windowDays };
    out.loginDisplayName = null;
  }
  return out;
}

export function merge_settings(current: AppSettings, partial: PartialSettings): AppSettings {
  const merged = structuredClone(current) as unknown as Loose;
  const source = partial as Loose;
  for (const key of Object.keys(source)) {
    const value = source[key];
    // Only the record's own keys: anything else would be dropped by the next normalisation anyway.
    if (value === undefined || !Object.prototype.hasOwnProperty.call(merged, key)) continue;
    if (key === 'stability' || key === 'documentDetection' || key === 'duplicateCheck') {
      merged[key] = { ...(merged[key] as Loose), ...structuredClone(value as Loose) };
    } else if (key === 'duplicateCheckRemote') {
      const next = structuredClone(value as Loose);
      merged[key] = { ...(merged[key] as Loose), ...next };
    } else {
      merged[key] = structuredClone(value);
    }
  }
  const out = merged as unknown as AppSettings;
  out.cameraControls = { autoExposure: null, autoWhiteBalance: null };
  out.cloudFrontendUrl = null;
  out.cloudFrontendEnabled = false;
  out.cloudFrontendNavigationAttempt = null;
  out.uploadCredentialConfigured = current.uploadCredentialConfigured;
  return out;
}

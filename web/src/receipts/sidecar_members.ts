// The members of a receipt sidecar that its format knows, with the kinds of value each holds, as
// the strict sidecar reader of the reference audit takes them: a member outside these makes the
// whole document unreadable to the audit, so no snapshot named there could be proven unused.
export type Fields = { readonly [key: string]: unknown };

export const SidecarKeys = new Set([
  'timestamp', 'batchId', 'batchName', 'category', 'characterCount', 'ocrMinVisibleCharsThreshold', 'geometry',
  'detectorConfidence', 'ocr', 'ocrText', 'ocrConfidence', 'ocrProvider', 'invoiceNumber', 'invoicePeriod',
  'invoiceDate', 'sourceDimensions', 'uploadStatus', 'uploadAttempts', 'uploadedAt', 'retiredSnapshots',
  'retiredUploads', 'work', 'nextAttemptAt', 'uploadDestination', 'uploadBaseUrl',
]);
export const TextKeys = ['timestamp', 'batchId', 'batchName', 'category', 'ocrText', 'ocrProvider', 'invoiceNumber',
  'invoicePeriod', 'invoiceDate', 'uploadStatus', 'uploadedAt', 'uploadDestination', 'uploadBaseUrl'];
export const NumberKeys = ['characterCount', 'ocrMinVisibleCharsThreshold', 'detectorConfidence', 'ocrConfidence',
  'uploadAttempts', 'nextAttemptAt'];
const WorkKeys = ['schemaVersion', 'metadataVersion', 'receiptId', 'contentRevision', 'captureStatus', 'snapshotPath',
  'ocr', 'upload'];
const OcrStateKeys = ['status', 'provider', 'attempts', 'lastErrorCode'];
const UploadStateKeys = ['status', 'attempts', 'nextAttemptAt', 'operationId', 'uploadedAt', 'lastErrorCode',
  'manualRequested', 'pauseReason', 'requestContext'];
const RequestContextKeys = ['baseUrl', 'batchNo', 'realtime'];
const RealtimeKeys = ['autoRecognition', 'acceptedPriceVersion'];
const RetiredUploadKeys = ['receiptId', 'contentRevision', 'snapshotPath', 'upload', 'context'];
const ContextKeys = ['timestamp', 'batchName', 'batchId', 'uploadDestination', 'uploadBaseUrl'];

const is_object = (value: unknown): value is Fields =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const only_keys = (value: Fields, allowed: readonly string[]) => Object.keys(value).every((key) => allowed.includes(key));
export const is_finite = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
export const absent_null_or = (value: unknown, test: (value: unknown) => boolean) => value === undefined || value === null || test(value);
export const is_text = (value: unknown) => typeof value === 'string';

function is_known_upload_state(value: unknown): boolean {
  if (!is_object(value) || !only_keys(value, UploadStateKeys)) return false;
  const context = value['requestContext'];
  if (context === undefined) return true;
  if (!is_object(context) || !only_keys(context, RequestContextKeys)) return false;
  const realtime = context['realtime'];
  return realtime === undefined || realtime === null || (is_object(realtime) && only_keys(realtime, RealtimeKeys));
}

export function is_known_work_record(value: unknown): boolean {
  if (!is_object(value) || !only_keys(value, WorkKeys)) return false;
  const ocr = value['ocr'];
  return is_object(ocr) && only_keys(ocr, OcrStateKeys) && is_text(ocr['status']) && is_text(ocr['provider']) &&
    is_text(value['captureStatus']) && is_known_upload_state(value['upload']);
}

export function is_known_retired_upload(value: unknown): boolean {
  if (!is_object(value) || !only_keys(value, RetiredUploadKeys) || !is_known_upload_state(value['upload'])) return false;
  const context = value['context'];
  if (context === undefined) return true;
  return is_object(context) && only_keys(context, ContextKeys) &&
    ContextKeys.every((key) => absent_null_or(context[key], is_text));
}

const is_point = (value: unknown) => is_object(value) && only_keys(value, ['x', 'y']) && is_finite(value['x']) && is_finite(value['y']);

export function is_known_geometry(value: unknown): boolean {
  if (!is_object(value) || !only_keys(value, ['bounds', 'confidence', 'approximate', 'corners'])) return false;
  const bounds = value['bounds'];
  const corners = value['corners'];
  const boundKeys = ['x', 'y', 'width', 'height'];
  return is_object(bounds) && Object.keys(bounds).length === 4 && boundKeys.every((key) => is_finite(bounds[key])) &&
    is_finite(value['confidence']) &&
    (value['approximate'] === undefined || typeof value['approximate'] === 'boolean') &&
    (corners === undefined || (Array.isArray(corners) && corners.length === 4 && corners.every(is_point)));
}

export const is_known_dimensions = (value: unknown) => is_object(value) && Object.keys(value).length === 2 &&
  is_finite(value['width']) && is_finite(value['height']);

export const is_known_ocr_result = (value: unknown) => is_object(value) &&
  only_keys(value, ['text', 'confidence', 'provider', 'elapsedMs', 'errorCode']) && is_text(value['text']) &&
  is_finite(value['confidence']) && is_text(value['provider']) && is_finite(value['elapsedMs']) &&
  absent_null_or(value['errorCode'], is_text);

/** Whether a top-level member is one the format knows, with a value of the kind it holds. */
export function is_known_sidecar_member(key: string, value: unknown): boolean {
  if (!SidecarKeys.has(key)) return false;
  if (TextKeys.includes(key)) return absent_null_or(value, is_text);
  if (NumberKeys.includes(key)) return absent_null_or(value, is_finite);
  switch (key) {
    case 'work': return is_known_work_record(value);
    case 'retiredSnapshots': return Array.isArray(value) && value.every(is_text);
    case 'retiredUploads': return Array.isArray(value) && value.every(is_known_retired_upload);
    case 'geometry': return absent_null_or(value, is_known_geometry);
    case 'sourceDimensions': return absent_null_or(value, is_known_dimensions);
    case 'ocr': return absent_null_or(value, is_known_ocr_result);
    default: return false;
  }
}

/** The document with only the members the format knows (an older writer's extras dropped). */
export function known_sidecar_members<T extends Fields>(document: T): Partial<T> {
  const known: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(document)) if (is_known_sidecar_member(key, value)) known[key] = value;
  return known as Partial<T>;
}

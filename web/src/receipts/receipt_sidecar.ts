// The sidecar document as the interface reads it, and the two gates every sidecar text passes:
// acceptance on read and the check before a commit. Only the work record and the retired
// uploads are checked here (the native validator checks the same and refuses the same); the
// other keys are read field by field by their users, which is why they stay `unknown`.
import { make_app_error, type AppError } from '../bridge/app_error';
import { failed, ok, type Result } from '../bridge/result';
import { OcrProviders } from '../settings/app_settings';
import {
  CaptureStatuses, OcrStatuses, UploadStatuses, is_receipt_identifier, is_safe_count, WORK_SCHEMA_VERSION,
  type ReceiptWorkRecord, type WorkReference,
} from './work_record';

export interface ReceiptSidecar {
  work?: ReceiptWorkRecord;
  retiredUploads?: WorkReference[];
  readonly [key: string]: unknown;
}

export type ReceiptSidecarWithWork = ReceiptSidecar & { work: ReceiptWorkRecord };

export const SIDECAR_CORRUPT_MESSAGE = '收據資料損壞或版本不支援，原始資料已保留';

export function sidecar_corrupt_error(): AppError {
  return make_app_error('METADATA_CORRUPT', SIDECAR_CORRUPT_MESSAGE);
}

type Fields = { readonly [key: string]: unknown };

function is_object(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function is_one_of(value: unknown, words: readonly string[]): boolean {
  return typeof value === 'string' && words.includes(value);
}

function is_null_or_text(value: unknown): boolean {
  return value === null || typeof value === 'string';
}

function is_null_or_time(value: unknown): boolean {
  return value === null || (typeof value === 'number' && Number.isFinite(value) && value >= 0);
}

function has(object: Fields, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

function is_valid_request_context(value: unknown): boolean {
  if (!is_object(value) || typeof value['baseUrl'] !== 'string' || typeof value['batchNo'] !== 'string') return false;
  if (!has(value, 'realtime')) return false;
  const realtime = value['realtime'];
  if (realtime === null) return true;
  if (!is_object(realtime) || realtime['autoRecognition'] !== 'realtime') return false;
  const price = realtime['acceptedPriceVersion'];
  return typeof price === 'string' && price.trim() !== '';
}

export function is_valid_upload_state(value: unknown): boolean {
  if (!is_object(value)) return false;
  if (has(value, 'requestContext') && !is_valid_request_context(value['requestContext'])) return false;
  if (has(value, 'manualRequested') && typeof value['manualRequested'] !== 'boolean') return false;
  if (has(value, 'pauseReason') && value['pauseReason'] !== 'logout') return false;
  return (
    is_one_of(value['status'], UploadStatuses) &&
    is_safe_count(value['attempts'], 0) &&
    has(value, 'lastErrorCode') && is_null_or_text(value['lastErrorCode']) &&
    has(value, 'operationId') && is_null_or_text(value['operationId']) &&
    has(value, 'nextAttemptAt') && is_null_or_time(value['nextAttemptAt']) &&
    has(value, 'uploadedAt') && is_null_or_time(value['uploadedAt'])
  );
}

function is_valid_work_reference(value: unknown): boolean {
  return (
    is_object(value) &&
    is_receipt_identifier(value['receiptId']) &&
    is_safe_count(value['contentRevision'], 1) &&
    has(value, 'snapshotPath') && is_null_or_text(value['snapshotPath']) &&
    is_valid_upload_state(value['upload']) &&
    (!has(value, 'context') || is_object(value['context']))
  );
}

function is_valid_ocr_state(value: unknown): boolean {
  return (
    is_object(value) &&
    is_one_of(value['status'], OcrStatuses) &&
    is_one_of(value['provider'], OcrProviders) &&
    is_safe_count(value['attempts'], 0) &&
    has(value, 'lastErrorCode') && is_null_or_text(value['lastErrorCode'])
  );
}

function is_valid_work_record(value: unknown): boolean {
  return (
    is_object(value) &&
    value['schemaVersion'] === WORK_SCHEMA_VERSION &&
    is_safe_count(value['metadataVersion'], 1) &&
    typeof value['receiptId'] === 'string' && value['receiptId'] !== '' &&
    is_safe_count(value['contentRevision'], 1) &&
    is_one_of(value['captureStatus'], CaptureStatuses) &&
    has(value, 'snapshotPath') && is_null_or_text(value['snapshotPath']) &&
    is_valid_ocr_state(value['ocr']) &&
    is_valid_upload_state(value['upload'])
  );
}

function parse_json(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined; // a syntax error, or nesting beyond the engine's stack
  }
}

/** The document of a sidecar text, or METADATA_CORRUPT. A document without `work` is accepted. */
export function parse_receipt_sidecar(text: string): Result<ReceiptSidecar> {
  const document = typeof text === 'string' ? parse_json(text) : undefined;
  if (!is_object(document)) return failed(sidecar_corrupt_error());
  if (has(document, 'retiredUploads')) {
    const retired = document['retiredUploads'];
    if (!Array.isArray(retired) || !retired.every(is_valid_work_reference)) return failed(sidecar_corrupt_error());
  }
  if (has(document, 'work') && !is_valid_work_record(document['work'])) return failed(sidecar_corrupt_error());
  return ok(document as ReceiptSidecar);
}

/**
 * The recognised text, stored twice (`ocr` and `ocrText`): most of a recognised receipt's sidecar,
 * and read only by the recognition that writes it and by a legacy migration, which reads the
 * sidecar itself. The lists, queues and recovery never read it, so what they keep goes without.
 */
const RECOGNISED_TEXT_KEYS = ['ocr', 'ocrText'] as const;

/** The same document without its recognised text, for a receipt held in memory across a folder. */
export function without_recognised_text<T extends ReceiptSidecar>(document: T): T {
  if (!RECOGNISED_TEXT_KEYS.some((key) => has(document, key))) return document;
  // built without the keys rather than with them deleted: an object that lost a key is read
  // slowly for the rest of its life, and these are read by every stage of a start-up
  const lean: Record<string, unknown> = {};
  for (const key of Object.keys(document)) {
    if (!(RECOGNISED_TEXT_KEYS as readonly string[]).includes(key)) lean[key] = document[key];
  }
  return lean as T;
}

export function has_work_record(document: ReceiptSidecar): document is ReceiptSidecarWithWork {
  return document.work !== undefined;
}

/**
 * The check of a text about to be committed with the version it expects to replace (null for
 * a new sidecar): it must carry a work record whose version is exactly one past that.
 */
export function check_commit_sidecar(text: string, expectedVersion: number | null): Result<ReceiptSidecarWithWork> {
  if (expectedVersion !== null && !is_safe_count(expectedVersion, 0)) return failed(sidecar_corrupt_error());
  const parsed = parse_receipt_sidecar(text);
  if (!parsed.ok) return parsed;
  const document = parsed.value;
  if (!has_work_record(document) || document.work.metadataVersion !== (expectedVersion ?? 0) + 1) {
    return failed(sidecar_corrupt_error());
  }
  return ok(document);
}

/**
 * Whether a sidecar read from a consistent scan may stand for its own read: it passed the rules
 * above, carries a "ready" work record, and holds no job or upload that a previous run left in
 * flight (those are settled by the start-up's own writes). Legacy, incomplete, invalid and such
 * doubtful sidecars take the per-sidecar path.
 */
export function is_settled_sidecar(document: ReceiptSidecar): document is ReceiptSidecarWithWork {
  const work = document.work;
  if (work === undefined || work.captureStatus !== 'ready' || work.ocr.status === 'running') return false;
  if (work.upload.status === 'uploading') return false;
  return !(document.retiredUploads ?? []).some((retired) => retired.upload.status === 'uploading');
}

// The work record that every sidecar carries under `work`: which receipt and content revision
// it is, and where its capture, recognition and upload stand. Records are written with their
// keys in one fixed order so that two writers of the same state produce the same text.
import { make_app_error } from '../bridge/app_error';
import { failed, ok, type Result } from '../bridge/result';
import type { OcrProvider } from '../settings/app_settings';

export const CaptureStatuses = ['incomplete', 'ready'] as const;
export type CaptureStatus = (typeof CaptureStatuses)[number];

export const OcrStatuses = ['disabled', 'pending', 'running', 'succeeded', 'failed'] as const;
export type OcrStatus = (typeof OcrStatuses)[number];

export const UploadStatuses = [
  'disabled', 'awaiting_confirmation', 'ignored', 'duplicate_held', 'pending', 'uploading', 'retry_wait',
  'paused', 'uploaded', 'failed', 'outcome_unknown',
] as const;
export type UploadStatus = (typeof UploadStatuses)[number];

export interface UploadRequestOptions {
  autoRecognition: 'realtime';
  acceptedPriceVersion: string;
}

export interface UploadDestination {
  baseUrl: string;
  batchNo: string;
  realtime: UploadRequestOptions | null;
}

export interface UploadState {
  status: UploadStatus;
  attempts: number;
  nextAttemptAt: number | null;
  operationId: string | null;
  uploadedAt: number | null;
  lastErrorCode: string | null;
  manualRequested?: boolean;
  pauseReason?: 'logout';
  requestContext?: UploadDestination;
}

export interface OcrState {
  status: OcrStatus;
  provider: OcrProvider;
  attempts: number;
  lastErrorCode: string | null;
}

export interface ReceiptWorkRecord {
  schemaVersion: 2;
  metadataVersion: number;
  receiptId: string;
  contentRevision: number;
  captureStatus: CaptureStatus;
  snapshotPath: string | null;
  ocr: OcrState;
  upload: UploadState;
}

export interface WorkToken {
  receiptId: string;
  contentRevision: number;
}

/** The legacy top-level upload fields of a document at the time one of its revisions was retired. */
export interface RetiredUpload {
  timestamp?: string | null;
  batchName?: string | null;
  batchId?: string | null;
  uploadDestination?: string | null;
  uploadBaseUrl?: string | null;
}

/** An earlier content revision whose upload outcome is still open (an element of `retiredUploads`). */
export interface WorkReference {
  receiptId: string;
  contentRevision: number;
  snapshotPath: string | null;
  upload: UploadState;
  context?: RetiredUpload;
}

export const WORK_SCHEMA_VERSION = 2;
export const WORK_TOKEN_INVALID_MESSAGE = '收據版本識別無效';

const receiptIdentifier = /^[A-Za-z0-9_-]{1,160}$/;

/** The receipt identifier rule wherever a work token is checked. */
export function is_receipt_identifier(value: unknown): value is string {
  return typeof value === 'string' && receiptIdentifier.test(value);
}

export function is_safe_count(value: unknown, minimum: number): value is number {
  return Number.isSafeInteger(value) && (value as number) >= minimum;
}

export function new_upload_state(): UploadState {
  return { status: 'disabled', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null };
}

/**
 * Whether an earlier attempt of this revision may have reached the service. The service knows a
 * photo by its file name only, so such an upload stays bound to its destination and its copy
 * until the outcome is settled: sending it elsewhere, or again under a new name, could store and
 * charge it twice. A claim stores the destination before it sends; a failure that surely did not
 * arrive and a deferral that sent nothing remove it again, so a stored destination means an
 * attempt may have arrived. Records of older versions carry none, so their open states count too.
 */
export function attempt_may_have_arrived(upload: UploadState): boolean {
  if (upload.status === 'uploading' || upload.status === 'outcome_unknown') return true;
  return upload.status !== 'uploaded' && upload.requestContext !== undefined;
}

/** Whether a retired revision's upload still waits for its outcome to be settled. */
export function retired_outcome_open(entry: Pick<WorkReference, 'upload'>): boolean {
  return entry.upload.status === 'uploading' || entry.upload.status === 'outcome_unknown';
}

export function copy_upload_destination(destination: UploadDestination): UploadDestination {
  return {
    baseUrl: destination.baseUrl,
    batchNo: destination.batchNo,
    realtime: destination.realtime === null
      ? null
      : { autoRecognition: destination.realtime.autoRecognition, acceptedPriceVersion: destination.realtime.acceptedPriceVersion },
  };
}

/** A copy in the written key order; the optional keys appear only when set. */
export function write_upload_state(state: UploadState): UploadState {
  const written: UploadState = {
    status: state.status,
    attempts: state.attempts,
    nextAttemptAt: state.nextAttemptAt,
    operationId: state.operationId,
    uploadedAt: state.uploadedAt,
    lastErrorCode: state.lastErrorCode,
  };
  if (state.manualRequested !== undefined) written.manualRequested = state.manualRequested;
  if (state.pauseReason !== undefined) written.pauseReason = state.pauseReason;
  if (state.requestContext !== undefined) written.requestContext = copy_upload_destination(state.requestContext);
  return written;
}

/** A copy in the written key order. */
export function write_work_record(record: ReceiptWorkRecord): ReceiptWorkRecord {
  return {
    schemaVersion: 2,
    metadataVersion: record.metadataVersion,
    receiptId: record.receiptId,
    contentRevision: record.contentRevision,
    captureStatus: record.captureStatus,
    snapshotPath: record.snapshotPath,
    ocr: {
      status: record.ocr.status,
      provider: record.ocr.provider,
      attempts: record.ocr.attempts,
      lastErrorCode: record.ocr.lastErrorCode,
    },
    upload: write_upload_state(record.upload),
  };
}

export function create_work_record(receiptId: string, provider: OcrProvider): ReceiptWorkRecord {
  return {
    schemaVersion: 2,
    metadataVersion: 1,
    receiptId,
    contentRevision: 1,
    captureStatus: 'ready',
    snapshotPath: null,
    ocr: { status: provider === 'none' ? 'disabled' : 'pending', provider, attempts: 0, lastErrorCode: null },
    upload: new_upload_state(),
  };
}

export function work_token_of(record: WorkToken): WorkToken {
  return { receiptId: record.receiptId, contentRevision: record.contentRevision };
}

export function same_work_token(a: WorkToken, b: WorkToken): boolean {
  return a.receiptId === b.receiptId && a.contentRevision === b.contentRevision;
}

export function check_work_token(token: WorkToken): Result<WorkToken> {
  if (!is_receipt_identifier(token.receiptId) || !is_safe_count(token.contentRevision, 1)) {
    return failed(make_app_error('INVALID_ARGUMENT', WORK_TOKEN_INVALID_MESSAGE));
  }
  return ok(work_token_of(token));
}

/**
 * Milliseconds since the epoch as an ISO text, or null. The sidecar rules accept any finite
 * time >= 0, and times past the year 275760 have no ISO form.
 */
export function iso_time_or_null(milliseconds: number | null): string | null {
  if (milliseconds === null || !Number.isFinite(milliseconds) || milliseconds < 0) return null;
  const date = new Date(milliseconds);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

// The one pure function that moves a receipt's upload state. An event that does not apply
// answers the very record it was given, so callers see "nothing to commit" by identity; the
// events of a running upload (defer, claim, success, failure) that find the record elsewhere
// answer a conflict, because the stored record has moved on without them.
import { make_app_error, type AppError } from '../bridge/app_error';
import { failed, ok, type Result } from '../bridge/result';
import {
  copy_upload_destination, write_work_record, type ReceiptWorkRecord, type UploadDestination, type UploadState,
  type UploadStatus,
} from '../receipts/work_record';

export const MAX_UPLOAD_ATTEMPTS = 5;
export const RETRY_DELAYS_MS: readonly number[] = [30_000, 120_000, 600_000, 1_800_000];
export const UPLOAD_CONFLICT_MESSAGE = '上傳工作狀態已更新';

export type UploadFailureOutcome = 'retryable' | 'terminal' | 'unknown';

export type UploadEvent =
  | { type: 'policy'; category: string | null; enabled: boolean; autoUploadSuspect: boolean }
  | { type: 'duplicate_hold' }
  | { type: 'confirm' }
  | { type: 'retry' }
  | { type: 'retry_now' }
  | { type: 'ignore' }
  | { type: 'pause' }
  | { type: 'logout_pause' }
  | { type: 'resume'; now: number }
  | { type: 'recover' }
  // `destinationBound` as for "failure": without it nothing of this claim was sent, so the
  // destination the claim stored goes again.
  | { type: 'defer'; destinationBound?: boolean }
  | { type: 'claim'; now: number; requestContext?: UploadDestination | null }
  | { type: 'success'; now: number }
  // `destinationBound`: an earlier attempt of this revision may have reached the service, so the
  // stored destination holds whatever this attempt's outcome.
  | { type: 'failure'; outcome: UploadFailureOutcome; code: string; now: number; destinationBound?: boolean };

export type UploadEventType = UploadEvent['type'];

/** The badge of the recent-photos list; none for "disabled". */
export const UploadStatusBadges: Readonly<Record<UploadStatus, string | null>> = {
  disabled: null,
  awaiting_confirmation: '待確認',
  ignored: '已忽略',
  duplicate_held: '重複已攔截',
  pending: '排隊中',
  uploading: '上傳中',
  retry_wait: '等待重試',
  paused: '已暫停',
  uploaded: '已上傳',
  failed: '上傳失敗',
  outcome_unknown: '上傳結果不明',
};

export function upload_conflict_error(): AppError {
  return make_app_error('METADATA_CONFLICT', UPLOAD_CONFLICT_MESSAGE);
}

export function retry_delay_ms(attempts: number): number {
  const index = Math.min(RETRY_DELAYS_MS.length - 1, Math.max(0, attempts - 1));
  return RETRY_DELAYS_MS[index]!;
}

type Category = 'valid' | 'duplicate' | 'suspect' | 'garbage';

function policy_category(category: string | null): Category {
  return category === 'valid' || category === 'duplicate' || category === 'suspect' ? category : 'garbage';
}

// Automatic upload needs it switched on; a suspect also needs its own switch. A policy with
// `enabled` false (uploading not allowed now) always leaves the receipt waiting for the user.
function policy_wants_upload(event: Extract<UploadEvent, { type: 'policy' }>): boolean {
  const category = policy_category(event.category);
  return event.enabled && (category === 'valid' || (category === 'suspect' && event.autoUploadSuspect));
}

const is_in = (status: UploadStatus, statuses: readonly UploadStatus[]): boolean => statuses.includes(status);
const is_logout_pause = (upload: UploadState): boolean => upload.status === 'paused' && upload.pauseReason === 'logout';

/** A changed copy of the upload state: `changes` over `upload`, a key set to undefined is removed. */
function changed(upload: UploadState, changes: Partial<UploadState>): UploadState {
  const next: UploadState = { ...upload, ...changes };
  for (const key of Object.keys(changes) as (keyof UploadState)[]) {
    if (changes[key] === undefined) delete next[key];
  }
  return next;
}

const keep = 'keep' as const;
const conflict = 'conflict' as const;
type Move = UploadState | typeof keep | typeof conflict;

function next_upload_state(record: ReceiptWorkRecord, event: UploadEvent): Move {
  const upload = record.upload;
  const status = upload.status;
  switch (event.type) {
    case 'policy': {
      if (record.captureStatus !== 'ready' || record.ocr.status !== 'succeeded') return keep;
      const wants = policy_wants_upload(event);
      if (status === 'awaiting_confirmation' && wants) return changed(upload, { status: 'pending', nextAttemptAt: null, lastErrorCode: null });
      if (status === 'disabled') {
        return changed(upload, { status: wants ? 'pending' : 'awaiting_confirmation', nextAttemptAt: null, lastErrorCode: null });
      }
      return keep;
    }
    case 'duplicate_hold':
      if (!is_in(status, ['disabled', 'awaiting_confirmation', 'pending', 'retry_wait', 'paused'])) return keep;
      return changed(upload, { status: 'duplicate_held', nextAttemptAt: null, lastErrorCode: null, manualRequested: false });
    case 'confirm':
      if (!is_in(status, ['disabled', 'awaiting_confirmation', 'ignored', 'duplicate_held', 'paused', 'pending', 'retry_wait'])) {
        return keep;
      }
      return changed(upload, {
        status: 'pending', nextAttemptAt: null, lastErrorCode: null, manualRequested: true, pauseReason: undefined,
        attempts: upload.attempts >= MAX_UPLOAD_ATTEMPTS ? 0 : upload.attempts,
      });
    case 'retry':
      if (!is_in(status, ['failed', 'outcome_unknown'])) return keep;
      return changed(upload, {
        status: 'pending', attempts: 0, nextAttemptAt: null, lastErrorCode: null, manualRequested: true, pauseReason: undefined,
      });
    case 'retry_now':
      if (status !== 'retry_wait') return keep;
      return changed(upload, { status: 'pending', nextAttemptAt: null, manualRequested: true });
    case 'ignore':
      if (!is_in(status, ['pending', 'retry_wait', 'paused', 'awaiting_confirmation', 'duplicate_held'])) return keep;
      return changed(upload, { status: 'ignored', nextAttemptAt: null, manualRequested: false, pauseReason: undefined });
    case 'pause':
      return is_in(status, ['pending', 'retry_wait']) ? changed(upload, { status: 'paused' }) : keep;
    case 'logout_pause':
      if (!is_in(status, ['pending', 'retry_wait', 'uploading', 'paused'])) return keep;
      return changed(upload, {
        status: 'paused', pauseReason: 'logout', manualRequested: false,
        lastErrorCode: status === 'uploading' ? 'UPLOAD_OUTCOME_UNKNOWN' : upload.lastErrorCode,
      });
    case 'resume':
      if (status !== 'paused' || upload.pauseReason === 'logout') return keep;
      if (upload.nextAttemptAt !== null && upload.nextAttemptAt > event.now) return changed(upload, { status: 'retry_wait' });
      return changed(upload, { status: 'pending', nextAttemptAt: null, lastErrorCode: null });
    case 'recover':
      if (status !== 'uploading') return keep;
      return changed(upload, {
        status: upload.attempts >= MAX_UPLOAD_ATTEMPTS ? 'outcome_unknown' : 'pending',
        nextAttemptAt: null, lastErrorCode: 'UPLOAD_INTERRUPTED',
      });
    case 'defer': {
      const attempts = Math.max(0, upload.attempts - 1);
      const unsent = event.destinationBound === true
        ? {}
        : { requestContext: undefined, ...(attempts === 0 ? { operationId: null } : {}) };
      // A logout that landed after the claim took the attempt for one under way; nothing was
      // sent, so the attempt and its unknown outcome go, as when the deferral lands first.
      if (is_logout_pause(upload)) return changed(upload, { attempts, nextAttemptAt: null, lastErrorCode: null, ...unsent });
      if (status !== 'uploading') return conflict;
      return changed(upload, { status: 'paused', attempts, nextAttemptAt: null, ...unsent });
    }
    case 'claim': {
      const due = status === 'pending' ||
        (status === 'retry_wait' && upload.nextAttemptAt !== null && upload.nextAttemptAt <= event.now);
      if (record.captureStatus !== 'ready' || record.snapshotPath === null || upload.attempts >= MAX_UPLOAD_ATTEMPTS || !due) {
        return conflict;
      }
      const requestContext = upload.requestContext ?? (event.requestContext ? copy_upload_destination(event.requestContext) : undefined);
      return changed(upload, {
        status: 'uploading', attempts: upload.attempts + 1, requestContext,
        operationId: upload.operationId ?? `${record.receiptId}:${record.contentRevision}`,
        nextAttemptAt: null, lastErrorCode: null,
      });
    }
    case 'success':
      if (status !== 'uploading' && !is_logout_pause(upload)) return conflict;
      return changed(upload, {
        status: 'uploaded', uploadedAt: event.now, nextAttemptAt: null, lastErrorCode: null, manualRequested: false,
        pauseReason: undefined,
      });
    case 'failure': {
      // An attempt that may have arrived binds every later attempt to its destination; only when
      // none has may a retry after a definite failure go wherever the receipt belongs now.
      const destination = event.outcome === 'unknown' || event.destinationBound === true ? {} : { requestContext: undefined };
      if (is_logout_pause(upload)) return changed(upload, { lastErrorCode: event.code, nextAttemptAt: null, ...destination });
      if (status !== 'uploading') return conflict;
      if (event.outcome !== 'terminal' && upload.attempts < MAX_UPLOAD_ATTEMPTS) {
        return changed(upload, {
          status: 'retry_wait', nextAttemptAt: event.now + retry_delay_ms(upload.attempts), lastErrorCode: event.code, ...destination,
        });
      }
      return changed(upload, {
        status: event.outcome === 'unknown' ? 'outcome_unknown' : 'failed', nextAttemptAt: null, lastErrorCode: event.code,
        ...destination,
      });
    }
  }
}

function same_destination(a: UploadDestination | undefined, b: UploadDestination | undefined): boolean {
  if (a === undefined || b === undefined) return a === b;
  return a.baseUrl === b.baseUrl && a.batchNo === b.batchNo &&
    (a.realtime === null || b.realtime === null
      ? a.realtime === b.realtime
      : a.realtime.autoRecognition === b.realtime.autoRecognition && a.realtime.acceptedPriceVersion === b.realtime.acceptedPriceVersion);
}

function same_upload_state(a: UploadState, b: UploadState): boolean {
  return a.status === b.status && a.attempts === b.attempts && a.nextAttemptAt === b.nextAttemptAt &&
    a.operationId === b.operationId && a.uploadedAt === b.uploadedAt && a.lastErrorCode === b.lastErrorCode &&
    a.manualRequested === b.manualRequested && a.pauseReason === b.pauseReason &&
    same_destination(a.requestContext, b.requestContext);
}

/**
 * The record after the event: the given record itself when nothing changes, a new record with
 * a changed upload state, or METADATA_CONFLICT.
 */
export function apply_upload_event(record: ReceiptWorkRecord, event: UploadEvent): Result<ReceiptWorkRecord> {
  const move = next_upload_state(record, event);
  if (move === conflict) return failed(upload_conflict_error());
  if (move === keep || same_upload_state(move, record.upload)) return ok(record);
  return ok(write_work_record({ ...record, upload: move }));
}

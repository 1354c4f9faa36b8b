// How a failed upload request moves its receipt. Only a failure after which the service may
// hold the photo is an "unknown" outcome: a failure raised before anything was sent must never
// be shown as an upload whose result is unknown, and must not bind the retry's destination.
import { is_app_error, own_data } from '../bridge/app_error';
import type { UploadFailureOutcome } from './upload_state_machine';

export const UPLOAD_UNAVAILABLE_MESSAGE = '上傳功能在此環境不可用';

export interface UploadFailure {
  code: string;
  outcome: UploadFailureOutcome;
}

/** The failure table: every error code not named here is final. */
const outcomeByCode: Readonly<Record<string, UploadFailureOutcome>> = {
  UPLOAD_OUTCOME_UNKNOWN: 'unknown',
  UPLOAD_INTERRUPTED: 'unknown',
  UPLOAD_RETRYABLE: 'retryable',
  STORAGE_UNAVAILABLE: 'retryable',
  SNAPSHOT_IN_USE: 'retryable',
};

// A rejection that is no error record (a refusal text, a broken reply) says nothing about
// whether the request reached the service.
const mayHaveArrived: UploadFailure = { code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' };

function record_code(value: unknown): string | null {
  const code = own_data(value, 'code');
  return typeof code === 'string' && code !== '' && typeof own_data(value, 'message') === 'string' ? code : null;
}

function is_unavailable(value: unknown): boolean {
  return value === UPLOAD_UNAVAILABLE_MESSAGE || own_data(value, 'message') === UPLOAD_UNAVAILABLE_MESSAGE;
}

/** The code and outcome of a rejected upload, whatever the rejection value is. */
export function classify_upload_failure(error: unknown): UploadFailure {
  if (is_unavailable(error)) return { code: record_code(error) ?? 'UPLOAD_FAILED', outcome: 'terminal' };
  // The facade wraps what is not an error record of ours as UNKNOWN; the back end's record, if
  // any, is its cause.
  const code = is_app_error(error) && error.code === 'UNKNOWN' ? record_code(error.cause) : record_code(error);
  if (code === null) return mayHaveArrived;
  return { code, outcome: outcomeByCode[code] ?? 'terminal' };
}

// The interface's error record and the functions every component uses to build, test and
// normalise it. A back-end rejection is either an error record {code, message} or a text
// (refusal, malformed call, argument error); the mapping below depends on that difference.

export const KnownErrorCodes = [
  'STARTUP_TIMEOUT', 'RUNTIME_UNAVAILABLE', 'RUNTIME_INCOMPATIBLE', 'UNKNOWN',
  'PERMISSION_DENIED', 'CAMERA_TIMEOUT', 'NO_CAMERA', 'CAMERA_DISCONNECTED', 'CAMERA_UNSUPPORTED',
  'CAMERA_NEEDS_MANUAL_SELECTION', 'CAMERA_CONSTRAINT_FAILED',
  'DIRECTORY_NOT_ALLOWED', 'DIRECTORY_GRANTS_UNAVAILABLE', 'FILE_NOT_ALLOWED', 'FILE_NOT_FOUND', 'DIRECTORY_CREATE_FAILED',
  'PHOTO_WRITE_FAILED', 'PHOTO_DELETE_FAILED', 'DISK_FULL', 'OPEN_URL_FAILED',
  'CONFIG_READ_FAILED', 'CONFIG_WRITE_FAILED', 'INVALID_ARGUMENT',
  'METADATA_CONFLICT', 'METADATA_CORRUPT', 'RECEIPT_LIMIT_REACHED', 'STORAGE_UNAVAILABLE', 'STORAGE_ABORTED', 'STORAGE_QUOTA_EXCEEDED',
  'STORAGE_COMMIT_UNCERTAIN', 'STORAGE_OWNER_CHANGED', 'SNAPSHOT_IN_USE',
  'OCR_INTERRUPTED', 'OCR_LOW_CONFIDENCE', 'OCR_TIMEOUT', 'OCR_UNAVAILABLE', 'OCR_INVALID_RESULT',
  'OCR_CANCELLED', 'OCR_BUSY',
  'CREDENTIAL_UNAVAILABLE', 'CREDENTIAL_ACCESS_DENIED', 'CREDENTIAL_VERIFICATION_FAILED',
  'CREDENTIAL_MIGRATION_FAILED', 'CREDENTIAL_MIGRATION_UNCERTAIN', 'CREDENTIAL_DESTINATION_CHANGED',
  'CREDENTIAL_NOT_CONFIGURED',
  'UPLOAD_RETRYABLE', 'UPLOAD_REJECTED', 'UPLOAD_OUTCOME_UNKNOWN', 'UPLOAD_INTERRUPTED', 'UPLOAD_FAILED',
  'REMOTE_BATCH_UNAUTHORIZED', 'REMOTE_BATCH_UNAVAILABLE', 'ME_UNAUTHORIZED', 'ME_UNAVAILABLE',
] as const;

export type ErrorCode = (typeof KnownErrorCodes)[number];

export interface AppError {
  readonly code: ErrorCode;
  readonly message: string;
  readonly cause?: unknown;
}

const knownCodes: ReadonlySet<string> = new Set(KnownErrorCodes);

export const DEFAULT_ERROR_FALLBACK = '發生未知錯誤';

export function make_app_error(code: ErrorCode, message: string, ...cause: [] | [unknown]): AppError {
  return cause.length === 0 ? { code, message } : { code, message, cause: cause[0] };
}

export function is_known_error_code(value: unknown): value is ErrorCode {
  return typeof value === 'string' && knownCodes.has(value);
}

// Reads an own data property without running getters or reaching the prototype chain.
export function own_data(value: unknown, key: string): unknown {
  if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return undefined;
  try {
    const descriptor = Object.getOwnPropertyDescriptor(value, key);
    return descriptor && 'value' in descriptor ? descriptor.value : undefined;
  } catch {
    return undefined; // a revoked proxy or a hostile trap
  }
}

export function is_app_error(value: unknown): value is AppError {
  return is_known_error_code(own_data(value, 'code')) && typeof own_data(value, 'message') === 'string';
}

export function error_code_of(value: unknown): ErrorCode | undefined {
  const code = own_data(value, 'code');
  return is_known_error_code(code) ? code : undefined;
}

export function to_app_error(value: unknown, fallback: string = DEFAULT_ERROR_FALLBACK): AppError {
  if (is_app_error(value)) return value;
  if (value instanceof Error) {
    return make_app_error('UNKNOWN', value.message !== '' ? value.message : fallback, value);
  }
  if (typeof value === 'string' && value !== '') return make_app_error('UNKNOWN', value);
  return make_app_error('UNKNOWN', fallback);
}

export function is_quota_exceeded_error(value: unknown): boolean {
  return own_or_inherited(value, 'name') === 'QuotaExceededError' || own_or_inherited(value, 'code') === 22;
}

export function is_abort_error(value: unknown): boolean {
  return own_or_inherited(value, 'name') === 'AbortError';
}

const storagePlatformErrorNames: ReadonlySet<unknown> = new Set([
  'SecurityError', 'InvalidStateError', 'NotFoundError', 'UnknownError',
]);

export function is_storage_platform_error(value: unknown): boolean {
  return storagePlatformErrorNames.has(own_or_inherited(value, 'name'));
}

// Platform exceptions (DOMException) keep `name` and `code` on their prototype.
function own_or_inherited(value: unknown, key: string): unknown {
  if (typeof value !== 'object' || value === null) return undefined;
  try {
    return Reflect.get(value, key);
  } catch {
    return undefined;
  }
}

// A fallible pure function answers a value or an `AppError`; callers branch on `ok` instead
// of catching, so a failure travels as data to the component that shows or logs it.
import type { AppError } from './app_error';

export type Result<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: AppError };

export function ok<T>(value: T): Result<T> {
  return { ok: true, value };
}

export function failed<T = never>(error: AppError): Result<T> {
  return { ok: false, error };
}

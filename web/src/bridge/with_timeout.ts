// A deadline on a pending operation. The work is not cancelled: a success that arrives late is
// handed to the late-result handler so the caller can release what it holds.
import type { Clock } from '../platform/clock';
import { make_app_error, type ErrorCode } from './app_error';

export function with_timeout<T>(
  clock: Clock,
  operation: Promise<T>,
  ms: number,
  code: ErrorCode,
  message: string,
  onLateResult?: (value: T) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let expired = false;
    const timer = clock.setTimeout(() => {
      expired = true;
      reject(make_app_error(code, message));
    }, ms);
    operation.then(
      (value) => {
        if (!expired) {
          clock.clearTimeout(timer);
          resolve(value);
          return;
        }
        try {
          onLateResult?.(value);
        } catch {
          // the caller's clean-up must not surface as an unhandled rejection
        }
      },
      (error: unknown) => {
        if (expired) return;
        clock.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

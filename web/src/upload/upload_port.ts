// The one way the upload queue reaches the service: `upload_invoice_photo` on the receipt's
// snapshot, as an "upload" operation with its own log prefix. Without the native command the
// port fails at once with an error that the queue treats as final, since nothing was sent.
import { make_app_error } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { OperationTracker } from '../diagnostics/operation_tracker';
import type { Clock } from '../platform/clock';
import type { UploadDestination } from '../receipts/work_record';
import { classify_upload_failure, UPLOAD_UNAVAILABLE_MESSAGE } from './upload_failure';

export const LOW_POINTS_THRESHOLD = 20;

export interface UploadPort {
  upload(destination: UploadDestination, snapshotPath: string, invoiceNumber: string | null): Promise<unknown>;
}

export interface NativeUploadPortOptions {
  tracker?: OperationTracker | null;
  /** Shown without a time limit. */
  onLowPoints?: (message: string) => void;
}

const two = (value: number) => String(value).padStart(2, '0');

/** Local time as "HH:MM:SS.mmm [上傳] ". */
export function upload_log_prefix(now: number): string {
  const time = new Date(now);
  return `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}.` +
    `${String(time.getMilliseconds()).padStart(3, '0')} [上傳] `;
}

export function low_points_message(points: number): string {
  return `可用積分偏低：${points} 分（上傳時快照，非最終扣費結果）。請及時補充積分。`;
}

export function unavailable_upload_port(): UploadPort {
  return { upload: () => Promise.reject(make_app_error('UPLOAD_FAILED', UPLOAD_UNAVAILABLE_MESSAGE)) };
}

export function native_upload_port(
  commands: Pick<NativeOperations, 'uploadInvoicePhoto'>, clock: Clock, options: NativeUploadPortOptions = {},
): UploadPort {
  return {
    async upload(destination, snapshotPath, _invoiceNumber) {
      const operation = options.tracker?.start('upload');
      try {
        const reply = await commands.uploadInvoicePhoto(destination.baseUrl, destination.batchNo, snapshotPath,
          upload_log_prefix(clock.now()), destination.realtime ?? undefined);
        operation?.finish('success');
        const points = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>)['available_points'] : undefined;
        if (typeof points === 'number' && Number.isFinite(points) && points < LOW_POINTS_THRESHOLD) {
          options.onLowPoints?.(low_points_message(points));
        }
        return reply;
      } catch (error) {
        operation?.finish('failure', { errorCode: classify_upload_failure(error).code });
        throw error;
      }
    },
  };
}

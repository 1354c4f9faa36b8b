// The one way the upload queue reaches the service: `upload_invoice_photo` on the receipt's
// snapshot, as an "upload" operation with its own log prefix. Without the native command the
// port fails at once with an error that the queue treats as final, since nothing was sent.
import { make_app_error } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import { upload_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import type { OperationTracker } from '../diagnostics/operation_tracker';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import type { Clock } from '../platform/clock';
import type { UploadDestination } from '../receipts/work_record';
import type { NotificationCenter } from '../state/notification_center';
import { classify_upload_failure, UPLOAD_UNAVAILABLE_MESSAGE } from './upload_failure';

export const LOW_POINTS_THRESHOLD = 20;

export interface UploadPort {
  /** `fileName` is the photo's, for the log; the snapshot's own name is used without it. */
  upload(destination: UploadDestination, snapshotPath: string, invoiceNumber: string | null, fileName?: string): Promise<unknown>;
}

export interface NativeUploadPortOptions {
  tracker?: OperationTracker | null;
  /** The runtime log's `record`: each upload writes its start, success or failure. */
  runtimeLog?: (record: LogEventInput) => void;
  /** Called after a successful upload that left few points; `low_points_warning` shows it. */
  onLowPoints?: (message: string) => void;
}

export function low_points_message(points: number): string {
  return `可用積分偏低：${points} 分（上傳時快照，非最終扣費結果）。請及時補充積分。`;
}

/** The low-points callback as the notices show it: a warning that stays until dismissed. */
export function low_points_warning(notifications: Pick<NotificationCenter, 'notifyWarning'>): (message: string) => void {
  return (message) => {
    notifications.notifyWarning(message, { durationMs: null });
  };
}

function available_points(reply: unknown): number | null {
  const points = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>)['available_points'] : undefined;
  return typeof points === 'number' && Number.isFinite(points) ? points : null;
}

const base_name = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function unavailable_upload_port(): UploadPort {
  return { upload: () => Promise.reject(make_app_error('UPLOAD_FAILED', UPLOAD_UNAVAILABLE_MESSAGE)) };
}

export function native_upload_port(
  commands: Pick<NativeOperations, 'uploadInvoicePhoto'>, clock: Clock, options: NativeUploadPortOptions = {},
): UploadPort {
  return {
    async upload(destination, snapshotPath, invoiceNumber, fileName) {
      const operation = options.tracker?.start('upload');
      const operationId = operation?.operationId || undefined;
      const startedAt = clock.monotonic();
      const log = (record: LogEventInput) => {
        try {
          options.runtimeLog?.(record);
        } catch {
          // the log never decides an upload's outcome
        }
      };
      log({ event: 'upload', phase: 'start', operationId,
        upload: { fileName: fileName ?? base_name(snapshotPath), invoiceNumber: invoiceNumber ?? undefined } });
      let reply: unknown;
      try {
        reply = await commands.uploadInvoicePhoto(destination.baseUrl, destination.batchNo, snapshotPath,
          upload_dev_log_prefix(clock.now()), destination.realtime ?? undefined);
      } catch (error) {
        const errorCode = classify_upload_failure(error).code;
        operation?.finish('failure', { errorCode });
        log({ event: 'upload', phase: 'failure', operationId, durationMs: clock.monotonic() - startedAt, errorCode });
        throw error;
      }
      operation?.finish('success');
      log({ event: 'upload', phase: 'success', operationId, durationMs: clock.monotonic() - startedAt });
      // The photo has arrived: a failing warning must not turn this into a failed (and retried) upload.
      const points = available_points(reply);
      if (points !== null && points < LOW_POINTS_THRESHOLD) {
        try {
          options.onLowPoints?.(low_points_message(points));
        } catch {
          // the warning is lost, the upload stands
        }
      }
      return reply;
    },
  };
}

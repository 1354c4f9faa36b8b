// Batches the interface's runtime-log events to the back end: at most 256 waiting, 64 per
// batch, one batch in flight, back-off after failures. A failed batch is not retried: it is
// counted as dropped and reported once as a "log_queue" "dropped" event.
import { queue_microtask, type Clock, type TimerHandle } from '../platform/clock';
import type { DetailedLogging } from './detailed_logging';
import { clean_log_event, is_detail_event, type LogEventInput, type RuntimeLogEvent } from './runtime_log_event';
import type { OperationEvent } from './operation_tracker';

export type RuntimeLogSink = (events: RuntimeLogEvent[]) => Promise<unknown>;

export const LOG_QUEUE_CAPACITY = 256;
export const LOG_BATCH_SIZE = 64;
const MAX_RETRY_DELAY_MS = 5000;

const detailOperations = new Set(['capture', 'metadata_commit', 'preview', 'recovery']);

export class RuntimeLogQueue {
  private pending: RuntimeLogEvent[] = [];
  private dropped = 0;
  private failures = 0;
  private flushScheduled = false;
  private inFlight = false;
  private retryTimer: TimerHandle | null = null;
  private disposed = false;

  constructor(
    private readonly sink: RuntimeLogSink | null,
    private readonly detailed: DetailedLogging,
    private readonly clock: Clock,
  ) {}

  record(input: LogEventInput): void {
    if (this.disposed || !this.sink) return;
    const detail = is_detail_event(input);
    if (detail && !this.detailed.enabled) return;
    const event = clean_log_event(input, detail);
    if (this.pending.length >= LOG_QUEUE_CAPACITY) {
      this.dropped += 1;
      return;
    }
    this.pending.push(event);
    if (!this.flushScheduled && !this.inFlight && this.retryTimer === null) {
      this.flushScheduled = true;
      queue_microtask(() => {
        this.flushScheduled = false;
        void this.flush();
      });
    }
  }

  diagnostic(operation: OperationEvent): void {
    const slowPreview = operation.name === 'preview' && operation.phase === 'success' &&
      (operation.durationMs ?? 0) >= 500;
    this.record({
      event: operation.name,
      phase: slowPreview ? 'slow' : operation.phase,
      ...(detailOperations.has(operation.name) ? { detail: true } : {}),
      operationId: operation.operationId,
      durationMs: operation.durationMs,
      errorCode: operation.errorCode,
      queueDepth: operation.queueDepth,
    });
  }

  dispose(): void {
    this.disposed = true;
    this.pending = [];
    this.clock.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  /** Events waiting to be sent (for tests and the shutdown drain). */
  get pendingCount(): number {
    return this.pending.length;
  }

  private async flush(): Promise<void> {
    if (this.disposed || this.inFlight || this.pending.length === 0 || !this.sink) return;
    const take = this.dropped > 0 ? LOG_BATCH_SIZE - 1 : LOG_BATCH_SIZE;
    const batch = this.pending.splice(0, take);
    if (this.dropped > 0 && batch.length < LOG_BATCH_SIZE) {
      batch.push({ event: 'log_queue', phase: 'dropped', queueDepth: this.dropped });
      this.dropped = 0;
    }
    this.inFlight = true;
    let succeeded: boolean;
    try {
      await this.sink(batch);
      succeeded = true;
    } catch {
      succeeded = false;
    }
    this.inFlight = false;
    if (succeeded) {
      this.failures = 0;
    } else {
      this.dropped += batch.length;
      this.failures += 1;
    }
    if (this.disposed || this.pending.length === 0) return;
    const delay = Math.min(MAX_RETRY_DELAY_MS, this.failures * 1000);
    if (delay === 0) {
      void this.flush();
      return;
    }
    this.retryTimer = this.clock.setTimeout(() => {
      this.retryTimer = null;
      void this.flush();
    }, delay);
  }
}

// Recognition jobs one at a time, in order of admission, with a fixed backlog: an offer beyond it
// is refused (the pipeline keeps the receipt "pending" and offers it again when capacity frees).
import type { OcrResult } from './ocr_result';

export const DEFAULT_OCR_QUEUE_SIZE = 10;

export interface OcrQueueOptions<I> {
  recognize?: (input: I) => Promise<OcrResult>;
  onComplete?: (result: OcrResult, input: I) => unknown;
  onError?: (error: unknown, label: string) => unknown;
  maxQueueSize?: number;
}

export class OcrQueue<I = unknown> {
  private tail: Promise<void> = Promise.resolve();
  private pendingCount = 0;
  private accepting = true;
  private disposed = false;
  private readonly capacityListeners = new Set<() => void>();
  private readonly maxQueueSize: number;

  constructor(private readonly options: OcrQueueOptions<I> = {}) {
    this.maxQueueSize = options.maxQueueSize ?? DEFAULT_OCR_QUEUE_SIZE;
  }

  enqueueTask(task: () => Promise<unknown> | unknown, label = 'ocr'): boolean {
    if (!this.accepting || this.pendingCount >= this.maxQueueSize) return false;
    this.pendingCount += 1;
    this.tail = this.tail.then(async () => {
      try {
        if (!this.disposed) await task();
      } catch (error) {
        try {
          await this.options.onError?.(error, label);
        } catch {
          // a failing error handler must not stop the chain
        }
      } finally {
        this.pendingCount -= 1;
        for (const listener of [...this.capacityListeners]) {
          try {
            listener();
          } catch {
            // one listener's failure does not keep the others from running
          }
        }
      }
    });
    return true;
  }

  enqueue(input: I, handle: (result: OcrResult) => unknown, recognize = this.options.recognize): boolean {
    return this.enqueueTask(async () => {
      let result: OcrResult;
      try {
        if (!recognize) throw new Error('no recognition function');
        result = await recognize(input);
      } catch {
        result = { text: '', confidence: 0, provider: 'unavailable', elapsedMs: 0 };
      }
      await handle(result);
      await this.options.onComplete?.(result, input);
    }, 'ocr');
  }

  getPendingCount(): number {
    return this.pendingCount;
  }

  onCapacityAvailable(listener: () => void): () => void {
    this.capacityListeners.add(listener);
    return () => this.capacityListeners.delete(listener);
  }

  stopAccepting(): void {
    this.accepting = false;
  }

  dispose(): void {
    this.accepting = false;
    this.disposed = true;
    this.capacityListeners.clear();
  }

  async idle(): Promise<void> {
    let seen: Promise<void>;
    do {
      seen = this.tail;
      await seen;
    } while (seen !== this.tail);
  }
}

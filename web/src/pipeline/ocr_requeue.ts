// Brings receipts back into recognition: the failed ones when the user asks for a retry, and the
// ones whose recognition was switched off, a few at a time, once a provider is ready. Each gets a
// snapshot first, so the job that follows has a copy of its own revision to read.
import { error_code_of, to_app_error } from '../bridge/app_error';
import type { ReceiptSidecar, ReceiptSidecarWithWork } from '../receipts/receipt_sidecar';
import { to_recent_photo_record } from '../receipts/recent_photo_record';
import { work_token_of, write_work_record } from '../receipts/work_record';
import type { OcrProvider } from '../settings/app_settings';
import { commit_for_token, conflict, PROCESSING_FAILED_MESSAGE } from './ocr_state_commits';
import { work_key, type PipelineState } from './pipeline_state';
import type { ProcessingPipelineDeps } from './pipeline_types';

export const RESUMED_AT_ONCE = 2;
export const YIELD_EVERY = 256;
export const SNAPSHOT_FREED_MESSAGE = '處理影像已釋放，請重試';
const WHOLE_FRAME_GUESS = { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 0, approximate: true };

type RequeueDeps = Pick<ProcessingPipelineDeps, 'photos' | 'queue' | 'getSettings' | 'onError' | 'yieldToEventLoop'>;

export class OcrRequeue {
  private resumption: Promise<void> = Promise.resolve();

  constructor(
    private readonly state: PipelineState,
    private readonly deps: RequeueDeps,
    private readonly schedule: () => void,
  ) {}

  get tail(): Promise<void> {
    return this.resumption;
  }

  /** Every failed receipt of the current folder back to "pending"; failures reach the caller. */
  async retryFailed(): Promise<void> {
    const state = this.state;
    const settings = this.deps.getSettings();
    if (state.disposed || !settings.receiptOcrEnabled || settings.ocrProvider === 'none') return;
    for (const [path, document] of [...state.inventory]) {
      const work = document.work;
      if (!state.inCurrentFolder(path) || work.captureStatus !== 'ready' || state.scheduled.has(work_key(work))) continue;
      if (work.ocr.status !== 'failed' && !state.localFailures.has(path)) continue;
      const committed = await this.requeue(path, document, settings.ocrProvider, (stored) => stored);
      state.localFailures.delete(path);
      state.remember(path, committed);
    }
    this.schedule();
  }

  /** Resumes receipts whose recognition was disabled, serialised on its own chain. */
  resumeDisabled(): Promise<void> {
    const run = this.resumption
      .then(() => this.resume())
      .catch((error: unknown) => this.deps.onError(to_app_error(error, PROCESSING_FAILED_MESSAGE)));
    this.resumption = run;
    return run;
  }

  private async resume(): Promise<void> {
    const { state, deps } = this;
    const provider = deps.getSettings().ocrProvider;
    const directory = state.directory;
    const running = () => {
      const settings = deps.getSettings();
      return !state.disposed && !state.admissionPaused && state.restoring === null && state.directory === directory &&
        settings.receiptOcrEnabled && settings.ocrProvider === provider && provider !== 'none' &&
        state.providerReady(provider) && state.providerAvailable(provider);
    };
    const room = () => running() && deps.queue.getPendingCount() < RESUMED_AT_ONCE;
    if (!room()) return;
    await deps.yieldToEventLoop();
    if (!room()) return;
    const limit = Math.max(1, RESUMED_AT_ONCE - deps.queue.getPendingCount());
    let converted = 0;
    let examined = 0;
    for (const path of [...state.inventory.keys()]) {
      if (converted >= limit || !running()) break;
      examined += 1;
      if (examined % YIELD_EVERY === 0) await deps.yieldToEventLoop();
      const document = state.inventory.get(path);
      if (!document || !state.inCurrentFolder(path) || state.localFailures.has(path)) continue;
      const work = document.work;
      if (work.captureStatus !== 'ready' || work.ocr.status !== 'disabled' || state.scheduled.has(work_key(work))) continue;
      try {
        const committed = await this.requeue(path, document, provider, (stored) => {
          if (stored.work.captureStatus !== 'ready' || stored.work.ocr.status !== 'disabled') throw conflict('停用辨識的照片已變更');
          const geometry = stored['geometry'];
          return { ...stored, category: null, geometry: geometry === undefined || geometry === null ? WHOLE_FRAME_GUESS : geometry };
        });
        state.localFailures.delete(path);
        state.remember(path, committed);
        converted += 1;
      } catch (error) {
        if (error_code_of(error) === 'METADATA_CONFLICT') continue;
        state.localFailures.add(path);
        deps.onError(to_app_error(error, PROCESSING_FAILED_MESSAGE));
      }
    }
    this.schedule();
  }

  // Snapshot, then "pending" for the provider with a fresh attempt count. A copy freed between
  // the two (the receipt was at rest until this commit) is made again once.
  private async requeue(
    path: string, document: ReceiptSidecarWithWork, provider: OcrProvider,
    adjust: (stored: ReceiptSidecarWithWork) => ReceiptSidecar,
  ): Promise<ReceiptSidecarWithWork> {
    for (let attempt = 1; ; attempt += 1) {
      await this.deps.photos.prepareUploadRecord(to_recent_photo_record(path, document));
      try {
        return await commit_for_token(this.deps.photos.repository, path, work_token_of(document.work), (stored) => {
          const snapshotPath = stored.work.snapshotPath;
          if (snapshotPath === null) throw conflict(SNAPSHOT_FREED_MESSAGE);
          const adjusted = adjust(stored);
          return {
            ...adjusted,
            work: write_work_record({
              ...stored.work, snapshotPath, ocr: { status: 'pending', provider, attempts: 0, lastErrorCode: null },
            }),
          };
        });
      } catch (error) {
        if (attempt >= 2 || to_app_error(error).message !== SNAPSHOT_FREED_MESSAGE) throw error;
      }
    }
  }
}

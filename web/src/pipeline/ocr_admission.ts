// Offers the receipts that wait for recognition to the OCR queue, in inventory order. A receipt
// that cannot run (no provider, provider gone, no snapshot) is settled instead of offered; one
// whose provider is not yet ready waits and asks for the provider. A refused offer ends the pass:
// the queue's capacity signal starts the next one.
import { to_app_error } from '../bridge/app_error';
import { work_token_of, type WorkToken } from '../receipts/work_record';
import { commit_for_token, PROCESSING_FAILED_MESSAGE, with_ocr_state } from './ocr_state_commits';
import { work_key, type PipelineState } from './pipeline_state';
import type { ProcessingPipelineDeps } from './pipeline_types';

export type RunJob = (path: string, token: WorkToken) => Promise<void>;

type AdmissionDeps = Pick<ProcessingPipelineDeps, 'photos' | 'queue' | 'onProviderNeeded' | 'onError'>;

export class OcrAdmission {
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly state: PipelineState,
    private readonly deps: AdmissionDeps,
    private readonly runJob: RunJob,
  ) {}

  /** The end of the passes appended so far. */
  get tail(): Promise<void> {
    return this.chain;
  }

  /** Appends a pass, unless admission cannot run now; `condition` can end the pass early. */
  schedule(condition: () => boolean = () => true): void {
    const state = this.state;
    if (state.disposed || state.admissionPaused || state.restoring !== null) return;
    this.chain = this.chain
      .then(() => this.pass(condition))
      .catch((error: unknown) => this.deps.onError(to_app_error(error, PROCESSING_FAILED_MESSAGE)));
  }

  private stopped(condition: () => boolean): boolean {
    const state = this.state;
    return state.disposed || state.admissionPaused || state.restoring !== null || !condition();
  }

  private async pass(condition: () => boolean): Promise<void> {
    const state = this.state;
    for (const path of [...state.inventory.keys()]) {
      if (this.stopped(condition)) return;
      const document = state.inventory.get(path);
      if (!document) continue;
      const work = document.work;
      const key = work_key(work);
      if (!state.inCurrentFolder(path) || work.captureStatus !== 'ready' || work.ocr.status !== 'pending' ||
        state.scheduled.has(key) || state.localFailures.has(path)) {
        continue;
      }
      const provider = work.ocr.provider;
      const token = work_token_of(work);
      if (provider === 'none' || state.providerWithdrawn(provider) || !work.snapshotPath) {
        await this.settle_unrunnable(path, token, provider === 'none');
        continue;
      }
      if (!state.providerReady(provider)) {
        this.deps.onProviderNeeded(provider);
        continue;
      }
      state.scheduled.add(key);
      if (!this.deps.queue.enqueueTask(() => this.runJob(path, token), work.snapshotPath)) {
        state.scheduled.delete(key);
        break;
      }
    }
    state.report();
  }

  private async settle_unrunnable(path: string, token: WorkToken, disabled: boolean): Promise<void> {
    try {
      const settled = await commit_for_token(this.deps.photos.repository, path, token, (current) => with_ocr_state(current,
        disabled ? { status: 'disabled', provider: 'none', lastErrorCode: null } : { status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' },
        { category: null }), this.state.takeSaved(path));
      this.state.remember(path, settled);
    } catch {
      this.state.localFailures.add(path);
    }
  }
}

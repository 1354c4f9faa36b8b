// The road of a receipt from a captured frame to its classification: capture and repair store it,
// admission offers it to the OCR queue, the job records the result and hands the classified
// receipt on. This class holds the pieces together and answers the callers (capture coordinator,
// main controller, start-up); each piece lives in its own module.
import type { Geometry } from '../detect/types';
import type { RepairTarget } from '../receipts/receipt_persistence';
import type { WorkToken } from '../receipts/work_record';
import { InventoryRestore } from './inventory_restore';
import { OcrAdmission } from './ocr_admission';
import { OcrJob } from './ocr_job';
import { OcrRequeue } from './ocr_requeue';
import { PipelineState } from './pipeline_state';
import type { CaptureTarget, ProcessingPipelineDeps, StillFrame } from './pipeline_types';
import { ReceiptCapture, type SavedPhotoRecord } from './receipt_capture';

export class ProcessingPipeline {
  private readonly state: PipelineState;
  private readonly admission: OcrAdmission;
  private readonly requeue: OcrRequeue;
  private readonly restorer: InventoryRestore;
  private readonly receipts: ReceiptCapture;
  private readonly unsubscribe: () => void;

  constructor(private readonly deps: ProcessingPipelineDeps) {
    this.state = new PipelineState(deps);
    this.admission = new OcrAdmission(this.state, deps, (path, token) => this.runJob(path, token));
    const schedule = () => this.admission.schedule();
    this.requeue = new OcrRequeue(this.state, deps, schedule);
    this.restorer = new InventoryRestore(this.state, deps, schedule);
    this.receipts = new ReceiptCapture(this.state, deps, schedule);
    this.unsubscribe = deps.queue.onCapacityAvailable(() => {
      this.admission.schedule();
      void this.requeue.resumeDisabled();
    });
  }

  /** Crops, stores and queues recognition of a receipt; with a target, overwrites that receipt. */
  capture(frame: StillFrame, geometry: Geometry, target?: CaptureTarget | null): Promise<SavedPhotoRecord> {
    return this.receipts.capture(frame, geometry, target);
  }

  /** A capture may come soon: readies its folder ahead (see ReceiptCapture.prepare). */
  prepareCapture(): void {
    this.receipts.prepare();
  }

  /** Finishes an "incomplete" receipt with a new full frame. */
  repairCapture(frame: StillFrame, target: RepairTarget, isCurrent: () => boolean): Promise<SavedPhotoRecord> {
    return this.receipts.repairCapture(frame, target, isCurrent);
  }

  /** Rebuilds the inventory of a folder; `providers` is the runtime's list, or null when unknown. */
  restore(folder: string, providers: readonly string[] | null, isCurrent: () => boolean): Promise<void> {
    return this.restorer.restore(folder, providers, isCurrent);
  }

  retryFailed(): Promise<void> {
    return this.requeue.retryFailed();
  }

  resumeDisabled(): Promise<void> {
    return this.requeue.resumeDisabled();
  }

  /** The providers whose readiness probe passed; null lifts the restriction. */
  setReadyProviders(providers: readonly string[] | null): void {
    this.state.readyProviders = providers === null ? null : new Set(providers);
    this.admission.schedule();
  }

  pauseAdmission(): void {
    this.state.admissionPaused = true;
  }

  resumeAdmission(): void {
    this.state.admissionPaused = false;
    this.admission.schedule();
    void this.requeue.resumeDisabled();
  }

  getTarget(): CaptureTarget | null {
    return this.receipts.getTarget();
  }

  /** Waits until resumption, admission and the OCR queue have all settled. */
  async idle(): Promise<void> {
    for (;;) {
      const resumption = this.requeue.tail;
      const admission = this.admission.tail;
      await resumption;
      await admission;
      await this.deps.queue.idle();
      if (resumption === this.requeue.tail && admission === this.admission.tail && this.deps.queue.getPendingCount() === 0) {
        return;
      }
    }
  }

  dispose(): void {
    this.state.disposed = true;
    this.unsubscribe();
    this.deps.queue.dispose();
  }

  private runJob(path: string, token: WorkToken): Promise<void> {
    return new OcrJob(this.state, this.deps, path, token).run();
  }
}

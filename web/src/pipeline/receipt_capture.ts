// Turns a still frame into a stored receipt: crop, save photo, sidecar and snapshot through photo
// storage, then put the receipt into the inventory so that recognition picks it up. The repair of
// an incomplete receipt takes the whole new frame and checks afterwards that the stored record is
// exactly the one it wrote.
import { make_app_error } from '../bridge/app_error';
import type { Geometry } from '../detect/types';
import type { ReceiptOcrInput, SaveReceiptOptions, StoredImage } from '../receipts/photo_records';
import { capture_time_ms } from '../receipts/photo_storage';
import type { PersistedReceipt, RepairTarget } from '../receipts/receipt_persistence';
import { has_work_record, type ReceiptSidecar } from '../receipts/receipt_sidecar';
import { check_repair_target } from '../receipts/repair_target';
import { same_work_token } from '../receipts/work_record';
import type { OcrProvider } from '../settings/app_settings';
import { conflict } from './ocr_state_commits';
import type { PipelineState } from './pipeline_state';
import type { CaptureTarget, PipelineSettings, ProcessingPipelineDeps, StillFrame } from './pipeline_types';

export const PIPELINE_STOPPED_MESSAGE = '收據處理已停止';
export const REPAIR_STOPPED_MESSAGE = '收據修復操作已停止';
export const REPAIRED_VERSION_CHANGED_MESSAGE = '修復後的收據版本已變更，請重新整理';

const REPAIR_GEOMETRY: Geometry = { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1, approximate: false };

export type SavedPhotoRecord = PersistedReceipt['cropped'];

type CaptureDeps = Pick<ProcessingPipelineDeps, 'photos' | 'cropper' | 'getSettings'>;

function frame_time(frame: StillFrame): number {
  return capture_time_ms(frame.capturedAt instanceof Date ? frame.capturedAt.getTime() : frame.capturedAt);
}

function image_of(frame: StoredImage): StoredImage {
  return { bytes: frame.bytes, mimeType: frame.mimeType, width: frame.width, height: frame.height };
}

function ocr_provider_of(settings: PipelineSettings): OcrProvider {
  return settings.receiptOcrEnabled ? settings.ocrProvider : 'none';
}

/** The result a capture stores until recognition runs. */
function ocr_placeholder(provider: OcrProvider): ReceiptOcrInput {
  return { text: '', confidence: 0, elapsedMs: 0, provider: provider === 'none' ? 'disabled' : 'queued' };
}

export class ReceiptCapture {
  private lastTarget: CaptureTarget | null = null;

  constructor(
    private readonly state: PipelineState,
    private readonly deps: CaptureDeps,
    private readonly schedule: () => void,
  ) {}

  getTarget(): CaptureTarget | null {
    return this.lastTarget === null ? null : structuredClone(this.lastTarget);
  }

  /**
   * An automatic capture may come within a second or two: its folder is made ready now, which
   * also has the recognition's worker start loading (it needs about 0.6 s, where the save gives it
   * only 0.4 s). A failure is left to the save, which makes the folder ready again.
   */
  prepare(): void {
    if (this.state.disposed) return;
    this.deps.photos.resolveDirectory().catch(() => undefined);
  }

  async capture(frame: StillFrame, geometry: Geometry, target?: CaptureTarget | null): Promise<SavedPhotoRecord> {
    if (this.state.disposed) throw make_app_error('STORAGE_ABORTED', PIPELINE_STOPPED_MESSAGE);
    const settings = structuredClone(this.deps.getSettings());
    const batchName = target ? target.batchName : settings.currentBatchName;
    const provider = ocr_provider_of(settings);
    // A new receipt's folder is made ready while the frame is cropped: that first native step of
    // the save also has the recognition's worker start loading. Its failure is the save's, once
    // the crop is done.
    const folder = target ? undefined : this.deps.photos.resolveDirectory();
    folder?.catch(() => undefined);
    const cropped = await this.deps.cropper.crop(image_of(frame), geometry);
    const options: SaveReceiptOptions = {
      ocr: ocr_placeholder(provider),
      ocrProvider: provider,
      batchName: batchName ?? null,
      minVisibleCharsThreshold: settings.minVisibleCharsThreshold,
      original: image_of(frame),
      retainOriginal: settings.retainOriginalCapture,
      ...(folder ? { folder } : {}),
    };
    const photos = this.deps.photos;
    const capturedAt = target ? capture_time_ms(target.capturedAt.getTime()) : frame_time(frame);
    const saved = target
      ? await photos.overwriteReceipt({ absolutePath: target.croppedPath, capturedAt, batchName: target.batchName ?? null },
        cropped, geometry, options)
      : await photos.saveReceipt(cropped, capturedAt, geometry, options);
    this.lastTarget = {
      croppedPath: saved.croppedPath,
      metadataPath: saved.metadataPath,
      capturedAt: new Date(capturedAt),
      geometry: structuredClone(geometry),
      sourceDimensions: target ? { ...target.sourceDimensions } : { width: frame.width, height: frame.height },
      batchName: batchName ?? null,
    };
    this.take_in(saved.metadataPath, saved.sidecar);
    return saved.cropped;
  }

  async repairCapture(frame: StillFrame, repair: RepairTarget, isCurrent: () => boolean): Promise<SavedPhotoRecord> {
    const checked = check_repair_target(repair);
    if (!checked.ok) throw checked.error;
    const state = this.state;
    const directory = state.directory;
    const current = () =>
      !state.disposed && state.directory === directory && state.inCurrentFolder(repair.metadataPath) && isCurrent();
    const check = () => {
      if (!current()) throw make_app_error('STORAGE_ABORTED', REPAIR_STOPPED_MESSAGE);
    };
    check();
    const provider = ocr_provider_of(structuredClone(this.deps.getSettings()));
    const capturedAt = frame_time(frame);
    const cropped = await this.deps.cropper.crop(image_of(frame), REPAIR_GEOMETRY, checked.value.mimeType);
    check();
    const repaired = await this.deps.photos.repairIncompleteReceipt(repair, cropped, capturedAt, REPAIR_GEOMETRY,
      { ocr: ocr_placeholder(provider), ocrProvider: provider }, current);
    check();
    const stored = await this.deps.photos.repository.read(repaired.metadataPath);
    check();
    const work = stored?.work;
    if (!stored || !work || work.captureStatus !== 'ready' || !same_work_token(work, repaired.work) ||
      work.metadataVersion !== repaired.work.metadataVersion || work.snapshotPath !== repaired.work.snapshotPath) {
      throw conflict(REPAIRED_VERSION_CHANGED_MESSAGE);
    }
    const target: CaptureTarget = {
      croppedPath: repaired.croppedPath,
      metadataPath: repaired.metadataPath,
      capturedAt: new Date(capturedAt),
      geometry: structuredClone(REPAIR_GEOMETRY),
      sourceDimensions: { width: cropped.width, height: cropped.height },
    };
    const batchName = stored['batchName'];
    if (Object.prototype.hasOwnProperty.call(stored, 'batchName')) target.batchName = typeof batchName === 'string' ? batchName : null;
    this.lastTarget = target;
    this.state.localFailures.delete(repaired.metadataPath);
    if (has_work_record(stored)) this.state.remember(repaired.metadataPath, stored);
    this.schedule();
    return repaired.cropped;
  }

  // A saved receipt joins the inventory as its last commit wrote it, and recognition may pick it up:
  // the claim commits against that document instead of reading it back (a conflict still reads).
  private take_in(metadataPath: string, stored: ReceiptSidecar): void {
    this.state.localFailures.delete(metadataPath);
    if (has_work_record(stored)) {
      this.state.remember(metadataPath, stored);
      this.state.keepSaved(metadataPath, stored);
    }
    this.schedule();
  }
}

// One recognition of one admitted receipt: claim it ("running"), recognise its snapshot, record
// the text, invoice fields and classification, and hand the classified receipt on. Every commit
// names the job's work token, so a receipt re-photographed meanwhile keeps its newer record and
// nothing of the old revision is handed on. A conflict is never shown: the job re-reads and keeps
// the newer document.
import { make_app_error, to_app_error } from '../bridge/app_error';
import { DEFAULT_MIN_VISIBLE_CHARS } from '../invoice/classification';
import { extract_invoice_fields, invoice_text_options } from '../invoice/invoice_fields';
import { has_work_record, type ReceiptSidecarWithWork } from '../receipts/receipt_sidecar';
import { to_recent_photo_record } from '../receipts/recent_photo_record';
import type { SourceDimensions } from '../receipts/sidecar_fields';
import { same_work_token, type WorkToken } from '../receipts/work_record';
import type { Geometry } from '../detect/types';
import { commit_for_token, conflict, fail_ocr, PROCESSING_FAILED_MESSAGE, with_ocr_state } from './ocr_state_commits';
import { work_key, type PipelineState } from './pipeline_state';
import type { OcrObservation, ProcessingPipelineDeps } from './pipeline_types';

type JobDeps = Pick<ProcessingPipelineDeps, 'photos' | 'recognize' | 'observeOcr' | 'onClassified' | 'onError'>;
type Stage = 'claim' | 'recognise' | 'persist';

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function crop_geometry(document: ReceiptSidecarWithWork): Geometry {
  const geometry = document['geometry'];
  if (!is_object(geometry) || !is_object(geometry['bounds'])) throw make_app_error('METADATA_CORRUPT', '收據缺少裁切範圍');
  return geometry as unknown as Geometry;
}

function stored_dimensions(document: ReceiptSidecarWithWork): SourceDimensions | null {
  const value = document['sourceDimensions'];
  return is_object(value) && typeof value['width'] === 'number' && typeof value['height'] === 'number'
    ? { width: value['width'], height: value['height'] } : null;
}

function stored_capture_time(document: ReceiptSidecarWithWork): number {
  const time = typeof document['timestamp'] === 'string' ? Date.parse(document['timestamp']) : Number.NaN;
  return Number.isFinite(time) && time >= 0 ? time : 0;
}

export class OcrJob {
  private stage: Stage = 'claim';
  private observation: OcrObservation | null = null;

  constructor(
    private readonly state: PipelineState,
    private readonly deps: JobDeps,
    private readonly path: string,
    private readonly token: WorkToken,
  ) {}

  async run(): Promise<void> {
    try {
      await this.steps();
    } catch (error) {
      await this.recover(to_app_error(error, PROCESSING_FAILED_MESSAGE));
    } finally {
      this.fail_observation('METADATA_CONFLICT');
      const state = this.state;
      state.scheduled.delete(work_key(this.token));
      if (!state.inCurrentFolder(this.path)) state.forget(this.path);
      state.report();
    }
  }

  private async steps(): Promise<void> {
    const { state, deps, path, token } = this;
    const provider = state.inventory.get(path)?.work.ocr.provider;
    if (state.disposed || state.admissionPaused || !state.inCurrentFolder(path) || !provider || provider === 'none' ||
      !state.providerReady(provider)) {
      return;
    }
    const repository = deps.photos.repository;
    const claimed = await commit_for_token(repository, path, token, (current) => {
      if (current.work.ocr.status !== 'pending') throw conflict('辨識工作已變更');
      return with_ocr_state(current, { status: 'running', attempts: current.work.ocr.attempts + 1, lastErrorCode: null });
    }, state.takeSaved(path));
    state.remember(path, claimed);
    if (state.admissionPaused || !state.inCurrentFolder(path) || !state.providerReady(provider)) {
      const attempts = claimed.work.ocr.attempts;
      const released = await commit_for_token(repository, path, token, (current) => {
        const ocr = current.work.ocr;
        if (ocr.status !== 'running' || ocr.attempts !== attempts) throw conflict('辨識工作狀態已更新');
        return with_ocr_state(current, { status: 'pending', attempts: Math.max(0, ocr.attempts - 1) });
      });
      state.remember(path, released);
      return;
    }

    this.stage = 'recognise';
    const snapshotPath = claimed.work.snapshotPath;
    this.observation = deps.observeOcr();
    if (!snapshotPath) throw make_app_error('OCR_UNAVAILABLE', '此辨識引擎需要已儲存的處理影像');
    const result = await deps.recognize(snapshotPath, provider, token);

    this.stage = 'persist';
    if (result.provider === 'unavailable') {
      const code = result.errorCode ?? 'OCR_UNAVAILABLE';
      this.fail_observation(code);
      state.remember(path, await fail_ocr(repository, path, token, code));
      return;
    }
    const invoice = extract_invoice_fields(result.text, invoice_text_options(result.provider));
    const threshold = claimed['ocrMinVisibleCharsThreshold'];
    await deps.photos.updateReceiptOcr(path, {
      capturedAt: stored_capture_time(claimed),
      geometry: crop_geometry(claimed),
      ocr: result,
      sourceDimensions: stored_dimensions(claimed),
      invoice,
      batchName: typeof claimed['batchName'] === 'string' ? claimed['batchName'] : null,
      minVisibleChars: typeof threshold === 'number' ? threshold : DEFAULT_MIN_VISIBLE_CHARS,
      token,
      known: claimed,
    });

    const stored = await repository.read(path);
    if (!stored || !has_work_record(stored)) return;
    const work = stored.work;
    if (work.captureStatus !== 'ready' || work.ocr.status !== 'succeeded' || !same_work_token(work, token)) return;
    this.observation?.done(structuredClone(stored), result);
    this.observation = null;
    state.localFailures.delete(path);
    state.remember(path, stored);
    if (!state.disposed) this.hand_on(stored);
  }

  private hand_on(document: ReceiptSidecarWithWork): void {
    const record = to_recent_photo_record(this.path, document);
    // The upload queue serialises its own work; recognition goes on meanwhile.
    void Promise.resolve()
      .then(() => this.deps.onClassified(record))
      .catch((error: unknown) => this.deps.onError(to_app_error(error, PROCESSING_FAILED_MESSAGE)));
  }

  private fail_observation(code: string): void {
    const observation = this.observation;
    this.observation = null;
    observation?.fail(code);
  }

  private async recover(error: ReturnType<typeof to_app_error>): Promise<void> {
    const { state, path, token } = this;
    this.fail_observation(error.code);
    if (error.code === 'METADATA_CONFLICT') {
      await this.keep_newer_document();
      return;
    }
    if (this.stage !== 'recognise') {
      state.localFailures.add(path);
      return;
    }
    try {
      const code = error.code === 'UNKNOWN' ? 'OCR_UNAVAILABLE' : error.code;
      state.remember(path, await fail_ocr(this.deps.photos.repository, path, token, code));
    } catch {
      state.localFailures.add(path);
    }
  }

  // Another writer changed the record: keep what it wrote.
  private async keep_newer_document(): Promise<void> {
    const { state, path, token } = this;
    try {
      const stored = await this.deps.photos.repository.read(path);
      if (!stored || !has_work_record(stored)) {
        state.inventory.delete(path);
        return;
      }
      state.remember(path, stored);
      if (same_work_token(stored.work, token) && stored.work.ocr.status === 'pending') state.localFailures.add(path);
    } catch {
      state.localFailures.add(path);
    }
  }
}

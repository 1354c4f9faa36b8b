// The capture-to-upload engine composed from its real pieces over FakeNative, for the capture
// benchmarks: the receipt cropper over the Node raster canvas, the processing pipeline with the
// real photo storage, the OCR queue and client, the classified hand-off and the upload queue with
// the native upload port. Recognition and upload answer at once from FakeNative's scripts, so a
// timing shows the engine's own work around the crop.
import { performance } from 'node:perf_hooks';
import { ReceiptCropper } from '../src/crop/receipt_cropper';
import { SerialReceiptCropper } from '../src/crop/serial_receipt_cropper';
import type { Geometry } from '../src/detect/types';
import { native_ocr_provider, OcrClient } from '../src/ocr/ocr_client';
import { OcrQueue } from '../src/ocr/ocr_queue';
import { classified_handoff } from '../src/pipeline/classified_handoff';
import { DuplicateChecker } from '../src/pipeline/duplicate_checker';
import type { PipelineSettings, StillFrame } from '../src/pipeline/pipeline_types';
import { ProcessingPipeline } from '../src/pipeline/processing_pipeline';
import { system_clock } from '../src/platform/clock';
import { is_path_in_folder } from '../src/receipts/photo_names';
import { parse_receipt_sidecar } from '../src/receipts/receipt_sidecar';
import { AppStateStore } from '../src/state/app_state_store';
import { native_upload_port } from '../src/upload/upload_port';
import { UploadQueue } from '../src/upload/upload_queue';
import { StorageUploadRecordReader } from '../src/upload/upload_record_reader';
import { FakeNative } from '../test/support/fake_native';
import { counting_ids } from '../test/support/harness';
import { decode_raster, encode_raster, FakeBitmap, FakeCanvas, make_raster } from '../test/support/raster';
import { FOLDER, storage_over } from '../test/support/storage_harness';

export const OCR_TEXT = 'AB-12345678 統一發票';
export const FRAME_WIDTH = 1920;
export const FRAME_HEIGHT = 1080;

/** A receipt seen at a slant: the perspective crop rectifies it with the warp. */
export const SLANTED: Geometry = {
  bounds: { x: 0.2, y: 0.1, width: 0.55, height: 0.8 },
  confidence: 0.9,
  corners: [{ x: 0.25, y: 0.1 }, { x: 0.75, y: 0.15 }, { x: 0.7, y: 0.9 }, { x: 0.2, y: 0.85 }],
};

/** A full-resolution still whose pixels depend on `seed`, so every capture is a different frame. */
export function still_frame(seed: number, at: number): StillFrame {
  const raster = make_raster(FRAME_WIDTH, FRAME_HEIGHT, (x, y) => [(x + seed) & 255, (y * 3 + seed) & 255, (x ^ y ^ seed) & 255]);
  return { bytes: encode_raster(raster), mimeType: 'image/jpeg', width: FRAME_WIDTH, height: FRAME_HEIGHT,
    capturedAt: new Date(at).toISOString() };
}

/** Fails unless the stored sidecar shows a valid invoice that was uploaded. */
function check_uploaded(native: FakeNative, photoPath: string): void {
  const text = native.files.get(`${photoPath}.json`);
  const parsed = typeof text === 'string' ? parse_receipt_sidecar(text) : null;
  const document = parsed?.ok ? parsed.value : null;
  if (document?.['category'] !== 'valid' || document.work?.upload.status !== 'uploaded') {
    throw new Error(`${photoPath} was not stored as an uploaded valid invoice: ${String(text)}`);
  }
}

export interface Milestones {
  saved: number;
  claimed: number;
  uploaded: number;
}

export interface CaptureEngineOptions {
  /** As the application is composed the crop is always the axis-aligned bounds. */
  enforceRectangularCrop: boolean;
}

export async function capture_engine(options: CaptureEngineOptions) {
  const native = new FakeNative();
  native.allowed.add(FOLDER);
  native.folders.add(FOLDER);
  const { facade, storage } = storage_over(native, FOLDER);
  const ids = counting_ids();

  // The upload port calls `upload_invoice_photo` right after the claim was committed.
  const claims = new Map<string, number>();
  const uploaded = new Map<string, number>();
  const waiters = new Map<string, () => void>();
  native.script('ocr_recognize', () => ({ text: OCR_TEXT, confidence: 0.9 }));
  native.script('upload_invoice_photo', (args) => {
    claims.set(String(args['filePath']), performance.now());
    return { ok: true };
  });

  // The raster canvas of the tests, without their list of every decoded bitmap.
  const serial = new SerialReceiptCropper({
    clock: system_clock, createBitmap: async (bytes) => new FakeBitmap(decode_raster(bytes)), createCanvas: () => new FakeCanvas(),
  });
  const cropper = new ReceiptCropper(serial, { enforceRectangularCrop: options.enforceRectangularCrop });

  const settings: PipelineSettings = {
    receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr', currentBatchName: 'BATCH_20250102', minVisibleCharsThreshold: 10,
    retainOriginalCapture: false,
  };
  const errors: unknown[] = [];
  const onError = (error: unknown) => { errors.push(error); };
  const uploadQueue = new UploadQueue({
    port: native_upload_port(facade, system_clock),
    records: new StorageUploadRecordReader(storage, () => FOLDER, onError),
    getSettings: () => ({ uploadEnabled: true, uploadCredentialConfigured: true, uploadBaseUrl: 'https://u.example', autoUploadSuspect: false }),
    getRealtimeParameters: () => null,
    inScope: (record) => is_path_in_folder(record.absolutePath, FOLDER),
    clock: system_clock,
    onError,
    onFailure: (_record, code) => onError(code),
    onUploadSuccess: (record) => {
      uploaded.set(record.absolutePath, performance.now());
      waiters.get(record.absolutePath)?.();
    },
  });
  // Every capture repeats the same invoice number, so the duplicate check is off: each one uploads.
  const checker = new DuplicateChecker({
    getSettings: () => ({ currentBatchName: settings.currentBatchName,
      duplicateCheck: { enabled: false, scope: 'current-batch', windowDays: 7 },
      duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: 7 } }),
    getCandidates: () => [],
  });
  let count = 0;
  const handoff = classified_handoff({
    getSaveDirectory: () => FOLDER, checker, uploads: uploadQueue, store: new AppStateStore(), nextCount: () => ++count,
    clock: system_clock,
  });
  const client = new OcrClient(native_ocr_provider(facade, () => settings.ocrProvider), system_clock, ids);
  const pipeline = new ProcessingPipeline({
    photos: storage,
    cropper,
    queue: new OcrQueue(),
    getSettings: () => settings,
    recognize: (path, _provider, token) => client.recognize(path, token),
    observeOcr: () => ({ done: () => {}, fail: (code) => onError(code) }),
    onProviderNeeded: () => {},
    publish: () => {},
    onClassified: handoff,
    onStatus: () => {},
    onError,
    yieldToEventLoop: () => new Promise((resolve) => setImmediate(resolve)),
  });
  // As start-up does: both inventories of the (empty) folder before the first capture.
  await pipeline.restore(FOLDER, native.supportedOcrProviders, () => true);
  await uploadQueue.restore();
  await uploadQueue.idle();

  /** Captures one frame; answers when its upload is done, with the times from the call. */
  async function capture(frame: StillFrame, geometry: Geometry): Promise<Milestones> {
    const started = performance.now();
    const saved = await pipeline.capture(frame, geometry);
    const savedAt = performance.now();
    const path = saved.absolutePath;
    if (!uploaded.has(path)) {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no upload of ${path}: ${JSON.stringify(errors)}`)), 30_000);
        waiters.set(path, () => { clearTimeout(timer); resolve(); });
      });
      waiters.delete(path);
    }
    const uploadedAt = uploaded.get(path)!;
    uploaded.delete(path);
    const claimedAt = [...claims.values()][0] ?? Number.NaN;
    claims.clear();
    await settled();
    check_uploaded(native, path);
    // FakeNative logs every call; the log is the fake's, not the engine's.
    native.calls.length = 0;
    return { saved: savedAt - started, claimed: claimedAt - started, uploaded: uploadedAt - started };
  }

  async function settled(): Promise<void> {
    await pipeline.idle();
    await uploadQueue.idle();
    await pipeline.idle();
  }

  return {
    native, cropper, pipeline, uploadQueue, capture, errors,
    /** Bytes the fake folder holds (photos, snapshots, sidecars; a snapshot shares its photo's bytes). */
    diskBytes: () => [...new Set(native.files.values())].reduce((sum, content) => sum + content.length, 0),
    dispose: async () => {
      pipeline.dispose();
      uploadQueue.dispose();
      await serial.dispose();
    },
  };
}

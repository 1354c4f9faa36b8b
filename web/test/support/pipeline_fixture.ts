// The processing pipeline over FakeNative with the real photo storage, repository, OCR queue and
// OCR client, as start-up wires them; the cropper is a stand-in that records what it was asked.
// Recognition answers from FakeNative's scripted `ocr_recognize`, or from a gate a test holds.
import { create_work_record, type OcrState, type ReceiptWorkRecord } from '../../src/receipts/work_record';
import { native_ocr_provider, OcrClient } from '../../src/ocr/ocr_client';
import { OcrQueue } from '../../src/ocr/ocr_queue';
import type { OcrResult } from '../../src/ocr/ocr_result';
import { system_clock } from '../../src/platform/clock';
import { parse_receipt_sidecar, type ReceiptSidecarWithWork } from '../../src/receipts/receipt_sidecar';
import type { RecentPhotoRecord } from '../../src/receipts/recent_photo_record';
import type { AppError } from '../../src/bridge/app_error';
import type { Geometry } from '../../src/detect/types';
import { ProcessingPipeline } from '../../src/pipeline/processing_pipeline';
import type {
  OcrBacklogCounts, PipelineSettings, PipelineStorage, ProcessingPipelineDeps, StillFrame,
} from '../../src/pipeline/pipeline_types';
import type { OcrProvider } from '../../src/settings/app_settings';
import type { WorkToken } from '../../src/bridge/native_facade';
import type { FakeNative } from './fake_native';
import { counting_ids } from './harness';
import { CROP, fake_storage, FOLDER, RECOGNISED } from './storage_harness';

export { CROP, FOLDER, RECOGNISED };
export const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();
export const PROVIDER: OcrProvider = 'windows-media-ocr';

export function still(at: number = AT): StillFrame {
  return { bytes: new Uint8Array([0xff, 0xd8, 7, 0xff, 0xd9]), mimeType: 'image/jpeg', width: 1920, height: 1080, capturedAt: new Date(at).toISOString() };
}

/** Recognition calls that wait until the test opens them. */
export class RecognitionGate {
  readonly calls: { path: string; provider: OcrProvider; token: WorkToken }[] = [];
  private waiting: (() => void)[] = [];
  private open = false;

  readonly recognize = async (path: string, provider: OcrProvider, token: WorkToken): Promise<OcrResult> => {
    this.calls.push({ path, provider, token });
    if (!this.open) await new Promise<void>((resolve) => this.waiting.push(resolve));
    return { ...RECOGNISED, provider };
  };

  /** Lets the oldest waiting call answer; later calls still wait. */
  releaseNext(): void {
    this.waiting.shift()?.();
  }

  release(): void {
    this.open = true;
    for (const resume of this.waiting.splice(0)) resume();
  }
}

export interface PipelineFixtureOptions {
  settings?: Partial<PipelineSettings>;
  recognize?: ProcessingPipelineDeps['recognize'];
  photos?: (storage: PipelineStorage) => PipelineStorage;
  /** Runs before each crop answers (a crop held open, or one that fails). */
  beforeCrop?: () => Promise<void>;
}

export interface Observed {
  done: ReceiptSidecarWithWork[];
  failed: string[];
}

export function pipeline_fixture(options: PipelineFixtureOptions = {}) {
  const { native, facade, storage } = fake_storage();
  native.script('ocr_recognize', () => ({ text: RECOGNISED.text, confidence: RECOGNISED.confidence }));
  const settings: PipelineSettings = {
    receiptOcrEnabled: true, ocrProvider: PROVIDER, currentBatchName: 'BATCH_20250102', minVisibleCharsThreshold: 10,
    retainOriginalCapture: false, ...options.settings,
  };
  const queue = new OcrQueue();
  const crops: { geometry: Geometry; mimeType: string | undefined }[] = [];
  const published: RecentPhotoRecord[] = [];
  const classified: RecentPhotoRecord[] = [];
  const statuses: OcrBacklogCounts[] = [];
  const errors: AppError[] = [];
  const providersNeeded: string[] = [];
  const observed: Observed = { done: [], failed: [] };
  let yields = 0;
  const ids = counting_ids();
  const recognize = options.recognize ?? ((path: string, provider: OcrProvider, token: WorkToken) =>
    new OcrClient(native_ocr_provider(facade, () => provider), system_clock, ids).recognize(path, token));
  const pipeline = new ProcessingPipeline({
    photos: options.photos ? options.photos(storage) : storage,
    cropper: {
      crop: async (_frame, geometry, mimeType) => {
        crops.push({ geometry, mimeType });
        await options.beforeCrop?.();
        return { bytes: new Uint8Array([0xff, 0xd8, 1, 2, 0xff, 0xd9]), mimeType: mimeType ?? 'image/jpeg', width: 640, height: 900 };
      },
    },
    queue,
    getSettings: () => settings,
    recognize,
    observeOcr: () => ({
      done: (document) => observed.done.push(document),
      fail: (code) => observed.failed.push(code),
    }),
    onProviderNeeded: (provider) => providersNeeded.push(provider),
    publish: (record) => published.push(record),
    onClassified: (record) => classified.push(record),
    onStatus: (counts) => statuses.push(counts),
    onError: (error) => errors.push(error),
    yieldToEventLoop: async () => {
      yields += 1;
    },
  });
  return {
    native, facade, storage, settings, queue, pipeline, crops, published, classified, statuses, errors, providersNeeded,
    observed, yields: () => yields,
  };
}

export function sidecar_of(native: FakeNative, sidecarPath: string): ReceiptSidecarWithWork {
  const text = native.files.get(sidecarPath);
  if (typeof text !== 'string') throw new Error(`no sidecar at ${sidecarPath}`);
  const parsed = parse_receipt_sidecar(text);
  if (!parsed.ok || !parsed.value.work) throw new Error(`no work record at ${sidecarPath}`);
  return parsed.value as ReceiptSidecarWithWork;
}

export interface StoredReceiptSpec {
  ocr?: Partial<OcrState>;
  work?: Partial<ReceiptWorkRecord>;
  fields?: Record<string, unknown>;
}

/** A receipt as an earlier run left it in the folder: photo, snapshot and sidecar. Gives its sidecar path. */
export function store_receipt(native: FakeNative, name: string, spec: StoredReceiptSpec = {}): string {
  const photo = `${FOLDER}/${name}.jpg`;
  const base = create_work_record(`r-${name}`, PROVIDER);
  const snapshot = `/fake/receipt-work/r-${name}.1.${name}.jpg`;
  const work: ReceiptWorkRecord = { ...base, snapshotPath: snapshot, ...spec.work, ocr: { ...base.ocr, ...spec.ocr } };
  native.writeFile(photo, new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
  if (work.snapshotPath) native.files.set(work.snapshotPath, new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
  native.writeFile(`${photo}.json`, JSON.stringify({
    timestamp: new Date(AT).toISOString(), batchId: 'BATCH_20250102', batchName: 'BATCH_20250102', category: null,
    geometry: CROP, ocrMinVisibleCharsThreshold: 10, sourceDimensions: { width: 1920, height: 1080 }, ...spec.fields, work,
  }));
  return `${photo}.json`;
}

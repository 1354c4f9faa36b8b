// A receipt's whole road over FakeNative (or the real host) as start-up wires it: the processing pipeline, the
// upload queue over the real record reader and upload port, and the snapshot releaser told of
// every published record. Uploads answer from a script the test sets (default: accepted).
import { existsSync, readFileSync } from 'node:fs';
import type { StorageArea } from '../../src/platform/local_storage';
import { system_clock, type Clock } from '../../src/platform/clock';
import type { NativeBridge } from '../../src/platform/native_bridge';
import { ProcessingPipeline } from '../../src/pipeline/processing_pipeline';
import { OcrQueue } from '../../src/ocr/ocr_queue';
import { native_ocr_provider, OcrClient } from '../../src/ocr/ocr_client';
import type { RecentPhotoRecord } from '../../src/receipts/recent_photo_record';
import { SnapshotReleaseLedger } from '../../src/receipts/snapshot_release_ledger';
import { SnapshotReleaser } from '../../src/receipts/snapshot_releaser';
import { native_upload_port } from '../../src/upload/upload_port';
import { UploadQueue, type UploadQueueSettings } from '../../src/upload/upload_queue';
import { StorageUploadRecordReader } from '../../src/upload/upload_record_reader';
import type { FakeNative } from './fake_native';
import type { HostNative } from './host_native';
import { counting_ids } from './harness';
import { PROVIDER } from './pipeline_fixture';
import { FOLDER, RECOGNISED, storage_over } from './storage_harness';

export function memory_area(): StorageArea & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (key) => map.get(key) ?? null, setItem: (key, value) => { map.set(key, value); } };
}

export interface SentUpload {
  filePath: string;
  bytes: unknown;
}

/** One run of the application's receipt side over `native`; a second run over the same native and area is a restart. */
export function release_flow(
  native: FakeNative, options: { uploads?: Partial<UploadQueueSettings>; area?: ReturnType<typeof memory_area> } = {},
) {
  native.allowed.add(FOLDER);
  native.folders.add(FOLDER);
  const flow = receipt_road(native, FOLDER, options);
  native.script('ocr_recognize', () => ({ text: RECOGNISED.text, confidence: RECOGNISED.confidence }));
  native.script('upload_invoice_photo', (args) => flow.upload(args, native.files.get(args['filePath'] as string)));
  return {
    ...flow, native,
    snapshotFiles: () => [...native.files.keys()].filter((path) => path.startsWith('/fake/receipt-work/')),
  };
}

/**
 * The same run over the real host: every storage command goes to it; recognition and the remote
 * service answer from the test's script (their copies are read from the disk as the service
 * would receive them).
 */
export function host_release_flow(
  host: HostNative, options: { uploads?: Partial<UploadQueueSettings>; area?: ReturnType<typeof memory_area>; clock?: Clock } = {},
) {
  let flow: ReturnType<typeof receipt_road> | null = null;
  const bridge: NativeBridge = {
    invoke: async (cmd, args = {}) => {
      if (cmd === 'ocr_recognize') return { text: RECOGNISED.text, confidence: RECOGNISED.confidence };
      if (cmd === 'upload_invoice_photo') {
        const filePath = args['filePath'] as string;
        return flow!.upload(args, existsSync(filePath) ? new Uint8Array(readFileSync(filePath)) : undefined);
      }
      return host.invoke(cmd, args);
    },
  };
  flow = receipt_road(bridge, null, options);
  return flow;
}

function receipt_road(
  bridge: NativeBridge, folder: string | null,
  options: { uploads?: Partial<UploadQueueSettings>; area?: ReturnType<typeof memory_area>; clock?: Clock },
) {
  const clock = options.clock ?? system_clock;
  const sent: SentUpload[] = [];
  let answer: (args: Record<string, unknown>) => unknown = () => ({ available_points: 100 });
  const { facade, storage, saveDirectory } = storage_over(bridge, folder);
  const area = options.area ?? memory_area();
  const uploadSettings: UploadQueueSettings = {
    uploadEnabled: false, uploadCredentialConfigured: true, uploadBaseUrl: 'https://u.example/api', autoUploadSuspect: false,
    ...options.uploads,
  };
  const errors: unknown[] = [];
  const releaser = new SnapshotReleaser({ storage, commands: facade, ledger: new SnapshotReleaseLedger(area) });
  const published = (record: RecentPhotoRecord) => releaser.consider(record);
  const uploads = new UploadQueue({
    port: native_upload_port(facade, clock),
    records: new StorageUploadRecordReader(storage, saveDirectory, (error) => errors.push(error)),
    getSettings: () => uploadSettings, getRealtimeParameters: () => null, inScope: () => true, clock,
    onError: (error) => errors.push(error), onRecordChange: published,
  });
  const ids = counting_ids();
  const pipeline = new ProcessingPipeline({
    photos: storage,
    cropper: { crop: async (_frame, _geometry, mimeType) =>
      ({ bytes: new Uint8Array([0xff, 0xd8, 5, 6, 0xff, 0xd9]), mimeType: mimeType ?? 'image/jpeg', width: 640, height: 900 }) },
    queue: new OcrQueue(),
    getSettings: () => ({ receiptOcrEnabled: true, ocrProvider: PROVIDER, currentBatchName: 'BATCH_20250102',
      minVisibleCharsThreshold: 10, retainOriginalCapture: false }),
    recognize: (path, provider, token) => new OcrClient(native_ocr_provider(facade, () => provider), clock, ids).recognize(path, token),
    observeOcr: () => ({ done: () => undefined, fail: () => undefined }),
    onProviderNeeded: () => undefined,
    publish: published,
    onClassified: (record) => uploads.onPhotoClassified(record),
    onStatus: () => undefined,
    onError: (error) => errors.push(error),
    yieldToEventLoop: async () => {},
  });
  /** Waits until recognition, uploads and releases have all settled. */
  const settle = async () => {
    for (let round = 0; round < 5; round += 1) {
      await pipeline.idle();
      await uploads.idle();
      await releaser.idle();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  return {
    facade, storage, pipeline, uploads, releaser, area, sent, errors, uploadSettings, settle,
    answerUploads: (next: (args: Record<string, unknown>) => unknown) => { answer = next; },
    /** The remote service: records what it received and answers from the script. */
    upload: (args: Record<string, unknown>, bytes: unknown) => {
      sent.push({ filePath: args['filePath'] as string, bytes });
      return answer(args);
    },
  };
}

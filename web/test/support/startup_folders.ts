// Folders of receipts as a previous run or an older version left them, and the whole start-up
// over them run two ways: every sidecar on its own (migration, write session and read in
// recovery, a second read in the pipeline's restore, a scan per stage) and the shared scan whose
// settled sidecars stand for their own read. The outcome of both must be the same.
import { create_native_facade, type NativeFacade } from '../../src/bridge/native_facade';
import { CommandInvoker } from '../../src/bridge/invoke_command';
import { OperationIdSource } from '../../src/bridge/operation_ids';
import { DetailedLogging } from '../../src/diagnostics/detailed_logging';
import { RuntimeLogQueue } from '../../src/diagnostics/runtime_log_queue';
import { system_clock } from '../../src/platform/clock';
import type { StorageArea } from '../../src/platform/local_storage';
import type { NativeBridge } from '../../src/platform/native_bridge';
import type { PagePlatform } from '../../src/platform/page_platform';
import { start_application } from '../../src/startup/start_application';
import { FakeMediaSource } from './fake_media';
import { long_receipt_text } from './receipt_folders';
import { counting_ids } from './harness';

export type StartWay = 'per-sidecar' | 'shared-scan';

/** One receipt of a folder: its sidecar text (null: no sidecar) next to its photo. */
export interface FolderReceipt { name: string; sidecar: string }

const now = Date.now();
const iso = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toISOString();

function work(id: string, patch: { captureStatus?: string; ocr?: object; upload?: object; snapshotPath?: string | null } = {}) {
  return {
    schemaVersion: 2, metadataVersion: 3, receiptId: id, contentRevision: 1, captureStatus: patch.captureStatus ?? 'ready',
    snapshotPath: patch.snapshotPath ?? null,
    ocr: { status: 'succeeded', provider: 'none', attempts: 1, lastErrorCode: null, ...patch.ocr },
    upload: { status: 'disabled', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null,
      ...patch.upload },
  };
}

const fields = (minutesAgo: number, extra: object = {}) => ({
  timestamp: iso(minutesAgo), batchId: 'BATCH_20261214', batchName: 'BATCH_20261214', category: 'valid',
  invoiceNumber: 'AB-12345678', ocrText: '統一發票 AB-12345678', ...extra,
});

const json = (value: unknown) => JSON.stringify(value);

/** The receipt kinds the start-up meets, each once. */
export const ReceiptKinds: Record<string, (name: string, minutesAgo: number) => FolderReceipt> = {
  current: (name, m) => ({ name, sidecar: json({ ...fields(m), work: work(`r-${name}`) }) }),
  'current, a long receipt\'s text': (name, m) => ({ name, sidecar: json({ ...fields(m, { ocrText: long_receipt_text(1),
    ocr: { text: long_receipt_text(1), confidence: 0.87, provider: 'windows-media-ocr', elapsedMs: 2310, errorCode: null } }),
  work: work(`r-${name}`, { upload: { status: 'pending' }, snapshotPath: '/fake/receipt-work/long.jpg' }) }) }),
  'current, uploaded': (name, m) => ({ name, sidecar: json({ ...fields(m), work: work(`r-${name}`, {
    upload: { status: 'uploaded', attempts: 1, operationId: `r-${name}:1`, uploadedAt: now - 1000 } }) }) }),
  'current, recognition failed': (name, m) => ({ name, sidecar: json({ ...fields(m, { category: null }), work: work(`r-${name}`, {
    ocr: { status: 'failed', provider: 'none', lastErrorCode: 'OCR_TIMEOUT' } }) }) }),
  legacy: (name, m) => ({ name, sidecar: json({ timestamp: iso(m), ocrText: 'x', ocrProvider: 'windows-media-ocr' }) }),
  'legacy, upload interrupted': (name, m) => ({ name, sidecar: json({ timestamp: iso(m), ocrText: 'x',
    ocrProvider: 'windows-media-ocr', uploadStatus: 'uploading', uploadAttempts: 1 }) }),
  'legacy, refused': (name, m) => ({ name, sidecar: json({ timestamp: iso(m), uploadStatus: 'sent' }) }),
  incomplete: (name, m) => ({ name, sidecar: json({ ...fields(m, { category: null }),
    work: work(`r-${name}`, { captureStatus: 'incomplete', ocr: { status: 'disabled' } }) }) }),
  invalid: (name) => ({ name, sidecar: json({ work: 'not a work record' }) }),
  'invalid time': (name) => ({ name, sidecar: json({ ...fields(0), timestamp: 'yesterday', work: work(`r-${name}`) }) }),
  damaged: (name) => ({ name, sidecar: '{"timestamp": "2026-12-14T' }),
  'retired upload unknown': (name, m) => ({ name, sidecar: json({ ...fields(m), work: work(`r-${name}`, { upload: { status: 'disabled' } }),
    retiredUploads: [{ receiptId: `r-${name}`, contentRevision: 1, snapshotPath: null, context: { batchName: 'BATCH_20261213' },
      upload: { status: 'outcome_unknown', attempts: 1, nextAttemptAt: null, operationId: `r-${name}:1`, uploadedAt: null,
        lastErrorCode: 'UPLOAD_INTERRUPTED' } }] }) }),
  'outcome unknown': (name, m) => ({ name, sidecar: json({ ...fields(m), work: work(`r-${name}`, {
    upload: { status: 'outcome_unknown', attempts: 1, operationId: `r-${name}:1`, lastErrorCode: 'UPLOAD_INTERRUPTED' } }) }) }),
  'upload interrupted': (name, m) => ({ name, sidecar: json({ ...fields(m), work: work(`r-${name}`, {
    upload: { status: 'uploading', attempts: 1, operationId: `r-${name}:1` } }) }) }),
};

/** The table: a folder of each kind alone, and one of every kind together. */
export function folder_table(): [string, FolderReceipt[]][] {
  const kinds = Object.entries(ReceiptKinds);
  const alone = kinds.map(([kind, make]): [string, FolderReceipt[]] => [kind, [make('20261214_100000', 5)]]);
  const mixed = kinds.map(([, make], index) => make(`20261214_1${String(index).padStart(5, '0')}`, index + 1));
  return [...alone, ['every kind together', mixed]];
}

function memory_storage(): StorageArea {
  const map = new Map<string, string>();
  return { getItem: (key) => map.get(key) ?? null, setItem: (key, value) => { map.set(key, value); } };
}

/** The facade without paged scans: every stage lists the folder anew and trusts no entry. */
function per_sidecar_facade(bridge: NativeBridge): NativeFacade {
  const log = new RuntimeLogQueue(null, new DetailedLogging(), system_clock);
  const facade = create_native_facade(new CommandInvoker(bridge, new OperationIdSource('stamp'), log, system_clock),
    counting_ids());
  return { ...facade, beginReceiptMetadataScan: undefined, readReceiptMetadataPage: undefined,
    closeReceiptMetadataScan: undefined } as unknown as NativeFacade;
}

export interface StartOutcome {
  startup: unknown;
  listed: unknown[];
  /** The calls the start-up made, by command. */
  calls: Map<string, number>;
  /** The calls made until the shutdown (filled in as the application runs on). */
  callsToShutdown: Map<string, number>;
}

/**
 * Starts the whole application over the bridge in the given way and answers, the moment it is
 * ready, its state; `snapshot` is taken at that same moment (the sidecars on disk). `whileReady`
 * lets the ready application run on (its background work) before it shuts down.
 */
export async function start_folder(bridge: NativeBridge, way: StartWay, root: HTMLElement, snapshot: () => void,
  whileReady: () => Promise<void> = async () => {}): Promise<StartOutcome> {
  const calls = new Map<string, number>();
  const counted: NativeBridge = {
    invoke: (cmd, args) => {
      calls.set(cmd, (calls.get(cmd) ?? 0) + 1);
      return bridge.invoke(cmd, args);
    },
    channel: bridge.channel ?? (() => undefined),
    convertFileSrc: bridge.convertFileSrc ?? ((path) => path),
  };
  const platform: Partial<PagePlatform> = {
    bridge: counted, clock: system_clock, ids: { randomUuid: () => crypto.randomUUID(), random: () => 0.5 },
    storage: memory_storage(), window, document,
    webViewInfo: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', platform: 'Linux x86_64', desktop: true },
    console: { log: () => undefined, error: () => undefined }, mediaDevices: null,
    animationFrames: { request: (callback) => setTimeout(callback, 0), cancel: (handle) => clearTimeout(handle as number) },
    objectUrls: { create: () => 'blob:photo', revoke: () => undefined },
    createCropWorker: () => { throw new Error('no worker in units'); },
    testVideoDocument: null, yieldToEventLoop: () => Promise.resolve(),
  };
  const app = start_application(root, {
    platform, media: new FakeMediaSource(), ...(way === 'per-sidecar' ? { facade: per_sidecar_facade(counted) } : {}),
  });
  await app.initialize();
  snapshot();
  const state = app.store.getState();
  const outcome = { startup: structuredClone(state.startup), listed: structuredClone(state.recentPhotos),
    calls: new Map(calls), callsToShutdown: calls };
  await whileReady();
  await app.shutdown();
  return outcome;
}

/** The sidecar texts by file name, each as JSON with the folder and snapshot names put aside. */
export function comparable_sidecars(texts: Map<string, string>, folder: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, text] of [...texts].sort(([a], [b]) => (a < b ? -1 : 1))) {
    out[name.split(folder).join('<folder>')] = comparable(text, folder);
  }
  return out;
}

/**
 * A value with the folder's path put aside, and the names made from it (a legacy receipt's id
 * hashes its path) or afresh by each run (snapshots) replaced.
 */
export function comparable(value: unknown, folder: string): unknown {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  const unfolded = text.split(folder).join('<folder>').replace(/legacy-[0-9a-f]{16}/g, 'legacy-<path hash>');
  try {
    return JSON.parse(unfolded, (key, item: unknown) => (key === 'snapshotPath' && typeof item === 'string' ? '<snapshot>' : item));
  } catch {
    return unfolded;
  }
}

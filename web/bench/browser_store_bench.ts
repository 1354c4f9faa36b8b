// The browser-only store against raw IndexedDB in the same run (fake-indexeddb in Node):
// `saveReceipt` through photo storage over the browser facade against one plain put of the same
// bytes, and the snapshot reference audit of 3,000 receipts against one raw read pass over the
// same records (each sidecar decoded and parsed). Bundled and run by run_browser_store_bench.mjs.
import { performance } from 'node:perf_hooks';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { create_browser_native, make_browser_backend, type BrowserNativeDeps } from '../src/browser/browser_command_facade';
import { Stores, type StoredRecord } from '../src/browser/browser_database';
import { in_transaction, request_value, walk_store } from '../src/browser/idb_transaction';
import { snapshot_path_for } from '../src/browser/snapshot_path';
import { system_clock } from '../src/platform/clock';
import { PhotoStorage, type StorageCommands } from '../src/receipts/photo_storage';
import { build_sidecar_fields } from '../src/receipts/sidecar_fields';
import { create_work_record, write_work_record } from '../src/receipts/work_record';
import { CROP, RECOGNISED } from '../test/support/storage_harness';

const SAVES = Number(process.env['BROWSER_BENCH_SAVES'] ?? 200);
const RECEIPTS = Number(process.env['BROWSER_BENCH_RECEIPTS'] ?? 3000);
const PHOTO_BYTES = 200 * 1024;
const AT = Date.UTC(2025, 0, 2, 3, 4, 5);
const keyRange = IDBKeyRange as unknown as typeof globalThis.IDBKeyRange;

function counting_v4_ids(tag: number) {
  let n = 0;
  const head = tag.toString(16).padStart(8, '0');
  return { randomUuid: () => `${head}-0000-4000-8000-${(++n).toString(16).padStart(12, '0')}`, random: () => 0.5 };
}

function deps(factory: IDBFactory, tag: number): BrowserNativeDeps {
  return { indexedDb: { factory, keyRange }, locks: null, localStorage: null, clock: system_clock, ids: counting_v4_ids(tag), legacyDatabaseName: null };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

async function timed(work: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

function open_plain(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open('plain', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('photos', { keyPath: 'path' });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function save_bench(): Promise<Record<string, number>> {
  const bytes = new Uint8Array(PHOTO_BYTES).map((_, i) => i & 0xff);
  const image = { bytes, mimeType: 'image/jpeg', width: 640, height: 960 };
  const saves: number[] = [];
  const puts: number[] = [];
  for (let round = 0; round < 3; round += 1) {
    const factory = new IDBFactory();
    const facade = create_browser_native(deps(factory, round + 1));
    let folder: string | null = null;
    const storage = new PhotoStorage({
      commands: facade as unknown as StorageCommands, ids: counting_v4_ids(100 + round), clock: system_clock,
      getSaveDirectory: () => folder, persistSaveDirectory: async (chosen) => { folder = chosen; },
    });
    await storage.saveReceipt(image, AT - 1000, CROP, { ocr: RECOGNISED }); // opens the database
    const plain = await open_plain(factory);
    for (let n = 0; n < SAVES; n += 1) {
      saves.push(await timed(() => storage.saveReceipt(image, AT + n * 1000, CROP, { ocr: RECOGNISED })));
      puts.push(await timed(() => in_transaction(plain, ['photos'], 'readwrite', (tx) =>
        request_value(tx.objectStore('photos').put({ path: `browser://photos/${round}-${n}.jpg`, bytes: bytes.slice(), mimeType: 'image/jpeg', capturedAt: AT })))));
    }
    plain.close();
    await facade.close();
  }
  const saveMs = median(saves);
  const putMs = median(puts);
  return { saves: saves.length, photoBytes: PHOTO_BYTES, saveReceiptMs: saveMs, plainPutMs: putMs, saveReceiptOverPut: saveMs / putMs };
}

function sidecar_text(n: number, snapshot: string): string {
  const work = { ...create_work_record(`r-${n}`, 'windows-media-ocr'), snapshotPath: snapshot };
  const fields = build_sidecar_fields({ capturedAt: AT + n * 1000, geometry: CROP, ocr: RECOGNISED, sourceDimensions: null,
    invoiceFields: null, batchName: 'BATCH_20250102' });
  return JSON.stringify({ retiredSnapshots: [], ...fields, work: write_work_record(work) });
}

async function audit_bench(): Promise<Record<string, number>> {
  const factory = new IDBFactory();
  const store = make_browser_backend(deps(factory, 7)).store;
  const db = await store.open();
  const encoder = new TextEncoder();
  await in_transaction(db, [Stores.photos, Stores.metadata], 'readwrite', async (tx) => {
    for (let n = 0; n < RECEIPTS; n += 1) {
      const photo = `browser://photos/${String(n).padStart(6, '0')}.jpg`;
      const snapshot = snapshot_path_for({ receiptId: `r-${n}`, contentRevision: 1 }, counting_v4_ids(n).randomUuid(), 'jpg');
      const bytes = new Uint8Array(1024).fill(n & 0xff);
      const records: [string, StoredRecord][] = [
        [Stores.photos, { path: photo, bytes, mimeType: 'image/jpeg', capturedAt: AT }],
        [Stores.photos, { path: snapshot, bytes, mimeType: 'image/jpeg', capturedAt: AT }],
        [Stores.metadata, { path: `${photo}.json`, bytes: encoder.encode(sidecar_text(n, snapshot)), mimeType: 'application/json', capturedAt: AT }],
      ];
      for (const [name, record] of records) tx.objectStore(name).put(record);
    }
  });
  const decoder = new TextDecoder('utf-8', { fatal: true });
  const raw = () => in_transaction(db, [Stores.photos, Stores.metadata], 'readonly', async (tx) => {
    let records = 0;
    await walk_store(tx.objectStore(Stores.photos), keyRange, 256, () => { records += 1; return true; });
    await walk_store(tx.objectStore(Stores.metadata), keyRange, 256, (_key, value) => {
      JSON.parse(decoder.decode((value as StoredRecord).bytes));
      records += 1;
      return true;
    });
    if (records !== RECEIPTS * 3) throw new Error(`raw pass read ${records} records`);
  });
  const audit = async () => {
    const report = await store.auditSnapshotReferences();
    if (!report.complete || report.referencedCount !== RECEIPTS) throw new Error(`audit: ${JSON.stringify(report)}`);
  };
  await raw();
  await audit();
  const raws: number[] = [];
  const audits: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    raws.push(await timed(raw));
    audits.push(await timed(audit));
  }
  await store.close();
  const rawMs = median(raws);
  const auditMs = median(audits);
  return { receipts: RECEIPTS, rawPassMs: rawMs, auditMs, auditOverRaw: auditMs / rawMs };
}

export async function run_browser_store_bench(): Promise<Record<string, number>> {
  return { ...await save_bench(), ...await audit_bench() };
}

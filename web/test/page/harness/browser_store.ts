// Test page: the browser-only facade over Chromium's own IndexedDB, Web Locks and local storage,
// composed from the platform finders as the page composes it without a native bridge.
import { create_browser_native, make_browser_backend } from '../../../src/browser/browser_command_facade';
import { BrowserDatabase, Stores } from '../../../src/browser/browser_database';
import { in_transaction, request_value } from '../../../src/browser/idb_transaction';
import { find_indexed_db_platform, find_web_locks } from '../../../src/platform/browser_storage';
import { system_clock } from '../../../src/platform/clock';
import { system_ids } from '../../../src/platform/ids';
import { find_local_storage } from '../../../src/platform/local_storage';
import { PhotoStorage, type StorageCommands } from '../../../src/receipts/photo_storage';
import { audit_case } from '../../support/browser_store_cases';

const indexedDb = find_indexed_db_platform();
if (!indexedDb) throw new Error('no IndexedDB in this page');
const facade = create_browser_native({
  indexedDb, locks: find_web_locks(), localStorage: find_local_storage(), clock: system_clock, ids: system_ids,
});
let folder: string | null = null;
const storage = new PhotoStorage({
  commands: facade as unknown as StorageCommands, ids: system_ids, clock: system_clock,
  getSaveDirectory: () => folder, persistSaveDirectory: async (chosen) => { folder = chosen; },
});

const outcome = async <T>(work: () => Promise<T>) => {
  try {
    return { ok: true as const, value: await work() };
  } catch (error) {
    return { ok: false as const, error: { code: (error as { code?: unknown }).code, message: (error as { message?: unknown }).message } };
  }
};

// Plants a case of the shared audit table in a database of its own and audits it there.
const planted_audit = async (name: string) => {
  const planted = audit_case(name);
  const databaseName = `audit-${name}`;
  const database = new BrowserDatabase(indexedDb, system_clock, databaseName);
  try {
    await in_transaction(await database.open(), [Stores.photos, Stores.metadata], 'readwrite', async (tx) => {
      for (const record of planted.photos) await request_value(tx.objectStore(Stores.photos).put(record));
      for (const record of planted.sidecars) await request_value(tx.objectStore(Stores.metadata).put(record));
    });
  } finally {
    database.close();
  }
  const { store } = make_browser_backend({
    indexedDb, locks: find_web_locks(), localStorage: find_local_storage(), clock: system_clock, ids: system_ids,
    databaseName, legacyDatabaseName: null,
  });
  return store.auditSnapshotReferences();
};

const page = {
  hasWebLocks: find_web_locks() !== null,
  savePhoto: (path: string, bytes: number[]) => outcome(() => facade.savePhoto(path, new Uint8Array(bytes), false)),
  ensureDirectory: () => outcome(() => facade.ensureDirectory('browser://photos')),
  saveReceipt: (bytes: number[], capturedAt: number) => outcome(async () => {
    const saved = await storage.saveReceipt({ bytes: new Uint8Array(bytes), mimeType: 'image/jpeg', width: 40, height: 60 }, capturedAt,
      { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.7 }, confidence: 0.9 });
    return { croppedPath: saved.croppedPath, metadataPath: saved.metadataPath, snapshotPath: saved.work.snapshotPath };
  }),
  readSnapshot: (path: string) => outcome(async () => [...await facade.readPhotoBytes(path)]),
  close: () => outcome(() => facade.close()),
  auditPlanted: (name: string) => outcome(() => planted_audit(name)),
};

Object.defineProperty(window, '__browserStore', { value: page });
document.body.dataset['ready'] = 'true';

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
import { follow_page_lifetime } from '../../../src/startup/store_page_lifetime';
import { RuleCases } from '../../support/browser_rule_cases';
import { audit_case } from '../../support/browser_store_cases';

const indexedDb = find_indexed_db_platform();
if (!indexedDb) throw new Error('no IndexedDB in this page');
const facade = create_browser_native({
  indexedDb, locks: find_web_locks(), localStorage: find_local_storage(), clock: system_clock, ids: system_ids,
});
// The store follows the page as the application's shutdown wiring makes it do.
follow_page_lifetime(window, facade);
let shownFromCache = 0;
window.addEventListener('pageshow', (event) => { if (event.persisted) shownFromCache += 1; });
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

// Each planted case gets a database of its own, so no case sees another's records.
const raw_in = async <T>(databaseName: string, stores: string[], work: (tx: IDBTransaction) => Promise<T>) => {
  const database = new BrowserDatabase(indexedDb, system_clock, databaseName);
  try {
    return await in_transaction(await database.open(), stores, 'readwrite', work);
  } finally {
    database.close();
  }
};
const plant = (databaseName: string, store: string, records: unknown[]) => raw_in(databaseName, [store], async (tx) => {
  for (const record of records) await request_value(tx.objectStore(store).put(record));
});
const deps_for = (databaseName: string) => ({
  indexedDb, locks: find_web_locks(), localStorage: find_local_storage(), clock: system_clock, ids: system_ids,
  databaseName, legacyDatabaseName: null,
});

const planted_audit = async (name: string) => {
  const planted = audit_case(name);
  const databaseName = `audit-${name}`;
  await plant(databaseName, Stores.photos, planted.photos);
  await plant(databaseName, Stores.metadata, planted.sidecars);
  return make_browser_backend(deps_for(databaseName)).store.auditSnapshotReferences();
};

const planted_rule = async (name: string) => {
  const rule = RuleCases.find((c) => c.name === name);
  if (!rule) throw new Error(`no rule case named ${name}`);
  const databaseName = `rule-${name}`;
  await plant(databaseName, Stores.metadata, rule.sidecars ?? []);
  const tab = create_browser_native(deps_for(databaseName));
  try {
    return await rule.run(tab, (store, key) => raw_in(databaseName, [store], (tx) => request_value(tx.objectStore(store).get(key))));
  } finally {
    await tab.close();
  }
};

const page = {
  hasWebLocks: find_web_locks() !== null,
  shownFromCache: () => shownFromCache,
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
  runRule: (name: string) => outcome(() => planted_rule(name)),
};

Object.defineProperty(window, '__browserStore', { value: page });
document.body.dataset['ready'] = 'true';

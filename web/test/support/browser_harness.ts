// The browser-only facade over an in-memory IndexedDB (fake-indexeddb), with a clock the test
// moves, counting v4 ids and in-memory Web Locks. Two facades made over one `world` act as two
// tabs of one browser.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import {
  create_browser_native, make_browser_backend, type BrowserBackend, type BrowserNativeDeps,
} from '../../src/browser/browser_command_facade';
import { BrowserDatabase, Stores } from '../../src/browser/browser_database';
import { in_transaction, request_value } from '../../src/browser/idb_transaction';
import type { LockMode, WebLocks } from '../../src/platform/browser_storage';
import type { Clock } from '../../src/platform/clock';
import type { IdSource } from '../../src/platform/ids';
import type { StorageArea } from '../../src/platform/local_storage';
import { system_clock } from '../../src/platform/clock';
import type { StorageCommands } from '../../src/receipts/photo_storage';

export class MemoryStorage implements StorageArea {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

/** Shared locks are granted at once; the names asked for are kept. */
export class MemoryLocks implements WebLocks {
  readonly requested: { name: string; mode: LockMode }[] = [];
  request<T>(name: string, options: { mode: LockMode }, work: (lock: unknown) => Promise<T>): Promise<T> {
    this.requested.push({ name, mode: options.mode });
    return work({ name, mode: options.mode });
  }
}

export function v4_ids(prefix = 'a'): IdSource {
  let n = 0;
  const hex = prefix.charCodeAt(0).toString(16).padStart(4, '0').slice(-4);
  return { randomUuid: () => `${hex}0000-0000-4000-8000-${String(++n).padStart(12, '0')}`, random: () => 0.5 };
}

export function test_clock(start = Date.UTC(2025, 0, 2, 3, 4, 5)): Clock & { advance(ms: number): void } {
  let now = start;
  return { ...system_clock, now: () => now, advance: (ms: number) => { now += ms; } };
}

export function browser_world() {
  const indexedDb = { factory: new IDBFactory(), keyRange: IDBKeyRange as unknown as typeof globalThis.IDBKeyRange };
  const clock = test_clock();
  const localStorage = new MemoryStorage();
  const locks = new MemoryLocks();
  let tabs = 0;
  const deps = (overrides: Partial<BrowserNativeDeps>): BrowserNativeDeps => ({
    indexedDb, locks, localStorage, clock, ids: v4_ids(String.fromCharCode(97 + tabs++)), legacyDatabaseName: null,
    ...overrides,
  });
  /** A tab; `watch` may look at (or wrap) its store's operations before the facade uses them. */
  const tab = (overrides: Partial<BrowserNativeDeps> = {}, watch?: (backend: BrowserBackend) => void) => {
    const tabDeps = deps(overrides);
    const backend = make_browser_backend(tabDeps);
    watch?.(backend);
    return create_browser_native(tabDeps, backend);
  };
  /** The store of a tab of its own (the audit and raw store operations). */
  const store = (overrides: Partial<BrowserNativeDeps> = {}) => make_browser_backend(deps(overrides)).store;
  const database = () => new BrowserDatabase(indexedDb, clock);
  /** Runs raw work on the tab-independent database (to plant or inspect records). */
  const raw = async <T>(stores: string[], work: (tx: IDBTransaction) => Promise<T>): Promise<T> => {
    const db = database();
    try {
      return await in_transaction(await db.open(), stores, 'readwrite', work);
    } finally {
      db.close();
    }
  };
  const put = (store: string, ...records: unknown[]) => raw([store], async (tx) => {
    for (const record of records) await request_value(tx.objectStore(store).put(record));
  });
  const get = (store: string, key: string) => raw([store], (tx) => request_value(tx.objectStore(store).get(key)));
  return { indexedDb, clock, localStorage, locks, tab, store, raw, put, get };
}

export { json_record, photo_record } from './stored_records';

export { Stores };

/**
 * The browser facade where photo storage expects the native one. Photo storage asks for every
 * native operation in its type but calls only the storage ones, which the browser serves.
 */
export function as_storage_commands(facade: ReturnType<typeof create_browser_native>): StorageCommands {
  return facade as unknown as StorageCommands;
}

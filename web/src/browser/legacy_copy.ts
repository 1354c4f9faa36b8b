// Copies the photos and sidecars of the former browser database into this one, once, in small
// pages that never overwrite a record, remembering how far it got so an interrupted copy goes on
// where it stopped. The former database is opened without ever being created or changed.
import { make_app_error } from '../bridge/app_error';
import type { Clock } from '../platform/clock';
import { photo_mime_type } from '../receipts/photo_names';
import { index_entry, is_generation_record, MetaKeys, Stores, type StoredRecord } from './browser_database';
import { BrowserMessages, storage_unavailable } from './browser_errors';
import { in_transaction, request_value } from './idb_transaction';
import { is_snapshot_location } from './snapshot_path';
import { bytes_of } from './stored_record';

export const LEGACY_PAGE_RECORDS = 16;
export const LEGACY_PAGE_BYTES = 4 * 1024 * 1024;
const LEGACY_STORE = 'photos';

export interface LegacyCopyDeps {
  target: IDBDatabase;
  factory: IDBFactory;
  keyRange: typeof IDBKeyRange;
  legacyName: string;
  clock: Clock;
}

interface Progress {
  key: typeof MetaKeys.legacy;
  done: boolean;
  lastKey: string | null;
}

const legacy_invalid = () => make_app_error('STORAGE_ABORTED', BrowserMessages.legacyInvalid);

/** The former database, or null when it does not exist (opening must not create it). */
function open_existing(factory: IDBFactory, name: string): Promise<IDBDatabase | null> {
  return new Promise((resolve, reject) => {
    let absent = false;
    const request = factory.open(name);
    request.onupgradeneeded = () => {
      absent = true;
      request.transaction?.abort();
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = (event) => {
      event.preventDefault();
      if (absent) resolve(null);
      else reject(request.error);
    };
  });
}

function to_record(value: unknown, now: number): StoredRecord {
  const source = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const path = source['path'];
  const bytes = bytes_of(source['bytes']);
  if (typeof path !== 'string' || !bytes) throw legacy_invalid();
  const capturedAt = source['capturedAt'];
  return {
    path,
    bytes,
    mimeType: path.endsWith('.json') ? 'application/json' : photo_mime_type(path),
    capturedAt: typeof capturedAt === 'number' && Number.isFinite(capturedAt) && capturedAt >= 0 ? capturedAt : now,
    ...(source['metadata'] !== undefined ? { metadata: source['metadata'] } : {}),
  };
}

async function read_progress(target: IDBDatabase): Promise<Progress> {
  const stored: unknown = await in_transaction(target, [Stores.meta], 'readonly',
    (tx) => request_value(tx.objectStore(Stores.meta).get(MetaKeys.legacy)));
  if (stored === undefined) return { key: MetaKeys.legacy, done: false, lastKey: null };
  const progress = stored as Partial<Progress>;
  if (typeof progress.done !== 'boolean' || (progress.lastKey !== null && typeof progress.lastKey !== 'string')) {
    throw storage_unavailable();
  }
  return { key: MetaKeys.legacy, done: progress.done, lastKey: progress.lastKey ?? null };
}

async function write_page(deps: LegacyCopyDeps, records: StoredRecord[], progress: Progress): Promise<void> {
  const stores = [Stores.photos, Stores.metadata, Stores.photoIndex, Stores.meta];
  await in_transaction(deps.target, stores, 'readwrite', async (tx) => {
    let sidecars = 0;
    for (const record of records) {
      const sidecar = record.path.endsWith('.json');
      const store = tx.objectStore(sidecar ? Stores.metadata : Stores.photos);
      if (await request_value(store.getKey(record.path)) !== undefined) continue;
      await request_value(store.put(record));
      if (sidecar) sidecars += 1;
      else if (!is_snapshot_location(record.path)) await request_value(tx.objectStore(Stores.photoIndex).put(index_entry(record)));
    }
    const meta = tx.objectStore(Stores.meta);
    if (sidecars > 0) {
      const generation: unknown = await request_value(meta.get(MetaKeys.generation));
      if (!is_generation_record(generation)) throw storage_unavailable();
      await request_value(meta.put({ ...generation, generation: generation.generation + 1 }));
    }
    await request_value(meta.put(progress));
  });
}

export async function copy_legacy_records(deps: LegacyCopyDeps): Promise<void> {
  let progress = await read_progress(deps.target);
  if (progress.done) return;
  const legacy = await open_existing(deps.factory, deps.legacyName);
  try {
    if (!legacy || !legacy.objectStoreNames.contains(LEGACY_STORE)) {
      await write_page(deps, [], { ...progress, done: true });
      return;
    }
    for (;;) {
      const after = progress.lastKey;
      const page = await in_transaction(legacy, [LEGACY_STORE], 'readonly', async (tx) => {
        const store = tx.objectStore(LEGACY_STORE);
        const range = after === null ? null : deps.keyRange.lowerBound(after, true);
        const [keys, values] = await Promise.all([
          request_value(store.getAllKeys(range, LEGACY_PAGE_RECORDS)),
          request_value(store.getAll(range, LEGACY_PAGE_RECORDS)),
        ]);
        return { keys, values };
      });
      const now = deps.clock.now();
      const records: StoredRecord[] = [];
      let bytes = 0;
      for (const value of page.values) {
        const record = to_record(value, now);
        if (records.length > 0 && bytes + record.bytes.byteLength > LEGACY_PAGE_BYTES) break;
        records.push(record);
        bytes += record.bytes.byteLength;
      }
      const lastKey = page.keys[records.length - 1];
      const finished = records.length === page.keys.length && page.keys.length < LEGACY_PAGE_RECORDS;
      if (records.length > 0 && typeof lastKey !== 'string') throw legacy_invalid();
      progress = { key: MetaKeys.legacy, done: finished, lastKey: records.length > 0 ? lastKey as string : after };
      await write_page(deps, records, progress);
      if (finished) return;
    }
  } finally {
    legacy?.close();
  }
}

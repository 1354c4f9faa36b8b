// Reads of a processing snapshot, visible to every tab: a shared Web Lock per snapshot while the
// read runs, and a claim stored in "snapshot-readers" that a release checks inside its own
// transaction, so a snapshot is never removed under a reader. Without Web Locks a read goes on
// without a lock and its claim says so.
import { make_app_error } from '../bridge/app_error';
import type { IdSource } from '../platform/ids';
import type { WebLocks } from '../platform/browser_storage';
import { Stores } from './browser_database';
import { BrowserMessages } from './browser_errors';
import { request_value } from './idb_transaction';
import { utf8_bytes } from './stored_record';

export const MAX_READER_CLAIMS = 10_000;
const LOCK_PREFIX = 'tallmarsh:browser-reader:v1:';

interface ReaderRow {
  path: string;
  version: 1;
  claims: string[];
}

/** FNV-1a, 32 bits, over the UTF-8 bytes of a text, as 8 hex digits. */
export function fnv1a32(text: string): string {
  let hash = 0x811c9dc5;
  for (const byte of utf8_bytes(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function reader_lock_name(databaseName: string, path: string): string {
  return `${LOCK_PREFIX}${fnv1a32(databaseName)}:${fnv1a32(path)}`;
}

const claims_unconfirmed = () => make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.readerClaims);

function reader_row(value: unknown, path: string): ReaderRow | null {
  if (typeof value !== 'object' || value === null) return null;
  const row = value as Record<string, unknown>;
  const claims = row['claims'];
  return row['path'] === path && row['version'] === 1 && Array.isArray(claims) && claims.length >= 1 &&
    claims.length <= MAX_READER_CLAIMS && claims.every((claim) => typeof claim === 'string') &&
    new Set(claims).size === claims.length
    ? row as unknown as ReaderRow
    : null;
}

/** The claims on a snapshot, read inside the caller's transaction; a malformed row counts as claimed. */
export async function snapshot_has_readers(tx: IDBTransaction, path: string): Promise<boolean> {
  return await request_value(tx.objectStore(Stores.readers).getKey(path)) !== undefined;
}

export async function add_reader_claim(tx: IDBTransaction, path: string, claim: string): Promise<void> {
  const store = tx.objectStore(Stores.readers);
  const stored: unknown = await request_value(store.get(path));
  const row = stored === undefined ? { path, version: 1 as const, claims: [] } : reader_row(stored, path);
  if (!row || row.claims.length >= MAX_READER_CLAIMS) throw claims_unconfirmed();
  await request_value(store.put({ path, version: 1, claims: [...row.claims, claim] }));
}

export async function remove_reader_claim(tx: IDBTransaction, path: string, claim: string): Promise<void> {
  const store = tx.objectStore(Stores.readers);
  const row = reader_row(await request_value(store.get(path)), path);
  if (!row) return; // a row this tab cannot read stays, and keeps its snapshot
  const claims = row.claims.filter((held) => held !== claim);
  if (claims.length === 0) await request_value(store.delete(path));
  else await request_value(store.put({ path, version: 1, claims }));
}

export interface SnapshotReadDeps {
  locks: WebLocks | null;
  ids: IdSource;
  databaseName: string;
  /** This tab's reader id. */
  readerId: string;
}

/** Runs `read` under the snapshot's shared lock (when there is one) and a stored claim. */
export async function with_reader_claim<T>(
  deps: SnapshotReadDeps,
  path: string,
  claimed: {
    add: (claim: string) => Promise<void>;
    remove: (claim: string) => Promise<void>;
  },
  read: () => Promise<T>,
): Promise<T> {
  const run = async (locked: boolean): Promise<T> => {
    const claim = `${locked ? 'l' : 'u'}:${deps.readerId}:${deps.ids.randomUuid()}`;
    await claimed.add(claim);
    try {
      return await read();
    } finally {
      // A claim that cannot be removed stays behind and keeps its snapshot: safe, never wrong.
      await claimed.remove(claim).catch(() => undefined);
    }
  };
  if (!deps.locks) return run(false);
  return deps.locks.request(reader_lock_name(deps.databaseName, path), { mode: 'shared' }, () => run(true));
}

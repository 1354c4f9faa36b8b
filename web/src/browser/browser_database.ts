// The browser-only database: its stores, its upgrade and its connection. A connection closed by
// another tab's upgrade starts a new incarnation, which scans compare to know their snapshot
// may no longer be the database's.
import { make_app_error, type AppError } from '../bridge/app_error';
import type { Clock } from '../platform/clock';
import { AppIdentity } from '../settings/app_identity';
import { BrowserMessages } from './browser_errors';
import { request_value } from './idb_transaction';
import { is_snapshot_location } from './snapshot_path';

export const DATABASE_NAME = AppIdentity.slug;
export const DATABASE_VERSION = 6;
export const BLOCKED_UPGRADE_MS = 2000;

export const Stores = {
  photos: 'photos',
  metadata: 'receipt-metadata',
  photoIndex: 'photo-index',
  meta: 'meta',
  readers: 'snapshot-readers',
} as const;

export const MetaKeys = {
  writer: 'receipt-writer',
  generation: 'receipt-metadata-generation',
  legacy: 'legacy-migrated',
} as const;

/** The page's IndexedDB as the store is handed it. */
export interface IndexedDbPlatform {
  factory: IDBFactory;
  keyRange: typeof IDBKeyRange;
}

/** A photo, snapshot or sidecar as stored. */
export interface StoredRecord {
  path: string;
  bytes: Uint8Array;
  mimeType: 'image/jpeg' | 'image/png' | 'application/json';
  capturedAt: number;
  metadata?: unknown;
}

const cannot_open = (cause?: unknown): AppError => cause === undefined
  ? make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.cannotOpen)
  : make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.cannotOpen, cause);

export function is_generation_record(value: unknown): value is { key: string; version: 1; generation: number } {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return record['key'] === MetaKeys.generation && record['version'] === 1 &&
    Number.isSafeInteger(record['generation']) && (record['generation'] as number) >= 0;
}

/** The record of the photo index: a photo without its bytes. */
export function index_entry(record: StoredRecord): Omit<StoredRecord, 'bytes'> {
  const { bytes: _bytes, ...entry } = record;
  return entry;
}

async function upgrade(db: IDBDatabase, tx: IDBTransaction): Promise<void> {
  const keyed = [[Stores.photos, 'path'], [Stores.metadata, 'path'], [Stores.photoIndex, 'path'], [Stores.meta, 'key'],
    [Stores.readers, 'path']] as const;
  for (const [name, keyPath] of keyed) {
    if (!db.objectStoreNames.contains(name)) db.createObjectStore(name, { keyPath });
  }
  const meta = tx.objectStore(Stores.meta);
  const generation: unknown = await request_value(meta.get(MetaKeys.generation));
  if (generation === undefined) await request_value(meta.put({ key: MetaKeys.generation, version: 1, generation: 0 }));
  else if (!is_generation_record(generation)) throw cannot_open();

  // Earlier versions kept sidecars among the photos; a sidecar already in its own store wins.
  const photos = tx.objectStore(Stores.photos);
  const metadata = tx.objectStore(Stores.metadata);
  const index = tx.objectStore(Stores.photoIndex);
  const records = await request_value(photos.getAll()) as StoredRecord[];
  for (const record of records) {
    if (typeof record?.path !== 'string') continue;
    if (record.path.endsWith('.json')) {
      if (await request_value(metadata.getKey(record.path)) === undefined) {
        await request_value(metadata.put(record));
        await request_value(photos.delete(record.path));
      }
    } else if (!is_snapshot_location(record.path)) {
      await request_value(index.put(index_entry(record)));
    }
  }
}

export class BrowserDatabase {
  private connection: Promise<IDBDatabase> | null = null;
  private connected: IDBDatabase | null = null;
  private generationOfConnection = 0;

  constructor(
    private readonly platform: IndexedDbPlatform,
    private readonly clock: Clock,
    readonly name: string = DATABASE_NAME,
  ) {}

  get factory(): IDBFactory {
    return this.platform.factory;
  }

  get keyRange(): typeof IDBKeyRange {
    return this.platform.keyRange;
  }

  /** Changes whenever this tab's connection was closed under it. */
  get incarnation(): number {
    return this.generationOfConnection;
  }

  open(): Promise<IDBDatabase> {
    if (!this.connection) {
      const opening = this.connect();
      this.connection = opening;
      opening.catch(() => {
        if (this.connection === opening) this.connection = null;
      });
    }
    return this.connection;
  }

  close(): void {
    const connection = this.connection;
    this.connection = null;
    this.connected = null;
    void connection?.then((db) => db.close(), () => undefined);
  }

  private connect(): Promise<IDBDatabase> {
    return new Promise<IDBDatabase>((resolve, reject) => {
      let settled = false;
      let blockedTimer: ReturnType<Clock['setTimeout']> | null = null;
      const settle = (work: () => void) => {
        if (settled) return;
        settled = true;
        this.clock.clearTimeout(blockedTimer);
        work();
      };
      let request: IDBOpenDBRequest;
      try {
        request = this.platform.factory.open(this.name, DATABASE_VERSION);
      } catch (error) {
        reject(cannot_open(error));
        return;
      }
      request.onupgradeneeded = () => {
        const tx = request.transaction;
        if (!tx) return;
        upgrade(request.result, tx).catch(() => {
          try {
            tx.abort();
          } catch {
            // the upgrade already ended
          }
        });
      };
      request.onblocked = () => {
        blockedTimer ??= this.clock.setTimeout(() => settle(() => reject(cannot_open())), BLOCKED_UPGRADE_MS);
      };
      request.onerror = (event) => {
        event.preventDefault();
        settle(() => reject(cannot_open(request.error)));
      };
      request.onsuccess = () => {
        const db = request.result;
        if (settled) {
          db.close(); // the caller gave up waiting for a blocked upgrade
          return;
        }
        const lost = () => {
          db.close();
          if (this.connected !== db) return;
          this.connected = null;
          this.connection = null;
          this.generationOfConnection += 1;
        };
        db.onversionchange = lost;
        db.onclose = lost;
        this.connected = db;
        settle(() => resolve(db));
      };
    });
  }
}

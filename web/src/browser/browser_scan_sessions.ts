// Metadata scans of the browser store. A scan takes one consistent snapshot of a folder's
// sidecars when it begins and serves it in pages; the sidecar generation and the connection's
// incarnation taken with it tell afterwards whether the folder may have changed meanwhile.
import { make_app_error } from '../bridge/app_error';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import type { ReceiptSidecarEntry } from '../receipts/metadata_scan';
import { is_well_formed_sidecar_path, normalize_folder } from '../receipts/photo_names';
import { utf8_byte_length } from '../receipts/utf8_length';
import { is_generation_record, MetaKeys, Stores, type BrowserDatabase } from './browser_database';
import { BrowserMessages, storage_unavailable } from './browser_errors';
import { in_transaction, request_value } from './idb_transaction';
import { is_snapshot_location } from './snapshot_path';
import { strict_utf8, well_formed_record } from './stored_record';

export const BrowserScanLimits = {
  openScans: 2,
  keys: 100_000,
  sidecars: 10_000,
  pathBytes: 65_536,
  sidecarBytes: 1024 * 1024,
  entriesPerPage: 64,
  pageContentBytes: 2 * 1024 * 1024,
  pageJsonBytes: 8 * 1024 * 1024,
  idleMs: 5 * 60_000,
  lifetimeMs: 30 * 60_000,
} as const;

export interface ScanPage {
  entries: ReceiptSidecarEntry[];
  nextCursor: string | null;
  complete: boolean;
}

interface Scan {
  entries: { entry: ReceiptSidecarEntry; bytes: number }[];
  generation: number;
  incarnation: number;
  began: number;
  lastUsed: number;
  /** Cursor → where its page starts and, once built, the page. */
  cursors: Map<string, { offset: number; page?: ScanPage }>;
}

const busy = () => make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.scanBusy);
const out_of_range = () => make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.scanOutOfRange);
const bad_position = () => make_app_error('INVALID_ARGUMENT', BrowserMessages.scanPosition);

// Stands in for a cursor when a page's JSON size is counted.
const UUID_SIZED = '0'.repeat(36);

const copy_page = (page: ScanPage): ScanPage =>
  ({ entries: page.entries.map((entry) => ({ ...entry })), nextCursor: page.nextCursor, complete: page.complete });

export async function read_generation(tx: IDBTransaction): Promise<number> {
  const record: unknown = await request_value(tx.objectStore(Stores.meta).get(MetaKeys.generation));
  if (!is_generation_record(record)) throw storage_unavailable();
  return record.generation;
}

export class BrowserScanSessions {
  private readonly scans = new Map<string, Scan>();

  constructor(private readonly deps: { database: BrowserDatabase; clock: Clock; ids: IdSource }) {}

  async begin(directory: string): Promise<{ scanId: string; cursor: string }> {
    this.expire();
    if (this.scans.size >= BrowserScanLimits.openScans) throw busy();
    const prefix = `${normalize_folder(directory)}/`;
    const db = await this.deps.database.open();
    const incarnation = this.deps.database.incarnation;
    const snapshot = await in_transaction(db, [Stores.metadata, Stores.meta], 'readonly', async (tx) => {
      const generation = await read_generation(tx);
      const store = tx.objectStore(Stores.metadata);
      const range = this.deps.database.keyRange.bound(prefix, `${prefix}\uffff`);
      const keys = await request_value(store.getAllKeys(range, BrowserScanLimits.keys + 1));
      if (keys.length > BrowserScanLimits.keys) throw out_of_range();
      const paths = keys.filter((key): key is string => typeof key === 'string' && key.startsWith(prefix) &&
        !key.slice(prefix.length).includes('/') && !is_snapshot_location(key) && is_well_formed_sidecar_path(key));
      if (paths.length > BrowserScanLimits.sidecars) throw out_of_range();
      const values = await Promise.all(paths.map((path) => request_value(store.get(path))));
      const entries = paths.map((path, i) => {
        const record = well_formed_record(path, values[i]);
        const pathBytes = utf8_byte_length(path);
        const content = record && record.bytes.byteLength <= BrowserScanLimits.sidecarBytes ? strict_utf8(record.bytes) : null;
        if (content === null || pathBytes > BrowserScanLimits.pathBytes) throw out_of_range();
        return { entry: { path, content }, bytes: pathBytes + record!.bytes.byteLength };
      });
      return { generation, entries };
    });
    if (this.scans.size >= BrowserScanLimits.openScans) throw busy();
    const now = this.deps.clock.now();
    const scanId = this.deps.ids.randomUuid();
    const cursor = this.deps.ids.randomUuid();
    this.scans.set(scanId, {
      ...snapshot, incarnation, began: now, lastUsed: now, cursors: new Map([[cursor, { offset: 0 }]]),
    });
    return { scanId, cursor };
  }

  /** The page of a cursor; the same cursor answers the same page again. */
  read(scanId: string, cursor: string): ScanPage {
    const scan = this.use(scanId);
    const position = scan.cursors.get(cursor);
    if (!position) throw bad_position();
    position.page ??= this.build_page(scan, position.offset);
    return copy_page(position.page);
  }

  /** Whether the store's sidecars are still those the scan saw. */
  async validate(scanId: string): Promise<boolean> {
    const scan = this.use(scanId);
    const db = await this.deps.database.open();
    const generation = await in_transaction(db, [Stores.meta], 'readonly', read_generation);
    return generation === scan.generation && this.deps.database.incarnation === scan.incarnation;
  }

  close(scanId: string): void {
    this.scans.delete(scanId);
  }

  /** A whole scan of the folder at once. */
  async load(directory: string): Promise<ReceiptSidecarEntry[]> {
    const { scanId, cursor } = await this.begin(directory);
    try {
      const entries: ReceiptSidecarEntry[] = [];
      let next: string | null = cursor;
      while (next !== null) {
        const page = this.read(scanId, next);
        entries.push(...page.entries);
        next = page.nextCursor;
      }
      return entries;
    } finally {
      this.close(scanId);
    }
  }

  private use(scanId: string): Scan {
    this.expire();
    const scan = this.scans.get(scanId);
    if (!scan) throw bad_position();
    scan.lastUsed = this.deps.clock.now();
    return scan;
  }

  private expire(): void {
    const now = this.deps.clock.now();
    for (const [scanId, scan] of this.scans) {
      if (now - scan.lastUsed >= BrowserScanLimits.idleMs || now - scan.began >= BrowserScanLimits.lifetimeMs) {
        this.scans.delete(scanId);
      }
    }
  }

  private build_page(scan: Scan, offset: number): ScanPage {
    const envelope = utf8_byte_length(JSON.stringify({ entries: [], nextCursor: UUID_SIZED, complete: false }));
    const entries: ReceiptSidecarEntry[] = [];
    let contentBytes = 0;
    let jsonBytes = envelope;
    let end = offset;
    while (end < scan.entries.length && entries.length < BrowserScanLimits.entriesPerPage) {
      const { entry, bytes } = scan.entries[end]!;
      const entryJson = utf8_byte_length(JSON.stringify(entry)) + 1;
      if (entries.length > 0 && (contentBytes + bytes > BrowserScanLimits.pageContentBytes ||
        jsonBytes + entryJson > BrowserScanLimits.pageJsonBytes)) {
        break;
      }
      entries.push(entry);
      contentBytes += bytes;
      jsonBytes += entryJson;
      end += 1;
    }
    const complete = end >= scan.entries.length;
    let nextCursor: string | null = null;
    if (!complete) {
      nextCursor = this.deps.ids.randomUuid();
      scan.cursors.set(nextCursor, { offset: end });
    }
    return { entries, nextCursor, complete };
  }
}

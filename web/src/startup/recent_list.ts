// The recent list during and after start-up. Records published while a start-up runs are held
// back and merged when it ends, so the list never shows a half-restored folder; outside the
// save folder nothing enters it. A record never replaces a newer version of the same receipt.
import { is_path_in_folder } from '../receipts/photo_names';
import { copy_record_values, same_record_values, type RecentPhotoRecord } from '../receipts/recent_photo_record';
import { recent_photos_under, type RecentPhotosCache, type StoredRecentPhoto } from '../receipts/recent_photos_cache';

export interface RecentListDeps {
  cache: Pick<RecentPhotosCache, 'load' | 'add' | 'replaceAll'>;
  now(): number;
  folder(): string | null;
  isStopped(): boolean;
  writeList(records: StoredRecentPhoto[]): void;
}

function newer_version_of_same_receipt(kept: StoredRecentPhoto | undefined, incoming: StoredRecentPhoto): boolean {
  const keptWork = kept?.work;
  const incomingWork = incoming.work;
  return keptWork !== undefined && incomingWork !== undefined && keptWork.receiptId === incomingWork.receiptId
    && keptWork.metadataVersion > incomingWork.metadataVersion;
}

export class RecentListKeeper {
  private starting = false;
  private readonly held = new Map<string, RecentPhotoRecord>();

  constructor(private readonly deps: RecentListDeps) {}

  isStarting(): boolean {
    return this.starting;
  }

  /** Records held back by the running start-up (the duplicate check sees them too). */
  heldRecords(): RecentPhotoRecord[] {
    return [...this.held.values()];
  }

  beginStart(): void {
    this.starting = true;
    this.held.clear();
  }

  /**
   * Ends a start-up that restores nothing (a folder choice that changed nothing, a failure): the
   * photos saved meanwhile are on disk all the same, so the held records still enter the list.
   */
  endStart(): void {
    this.mergeHeld();
  }

  publish(record: RecentPhotoRecord): void {
    const folder = this.deps.folder();
    if (this.deps.isStopped() || folder === null || !is_path_in_folder(record.absolutePath, folder)) return;
    if (this.starting) {
      const held = this.held.get(record.absolutePath);
      // a start-up's stages each publish every receipt: one held copy of each is enough
      if (!newer_version_of_same_receipt(held, record) && !same_record_values(held, record)) {
        this.held.set(record.absolutePath, copy_record_values(record));
      }
      return;
    }
    const now = this.deps.now();
    this.write(this.deps.cache.add(record, record.capturedAt, now));
  }

  /** Recovered records replace the cached ones of their paths. */
  mergeRecovered(records: readonly RecentPhotoRecord[]): void {
    const byPath = new Map<string, StoredRecentPhoto>();
    for (const entry of this.deps.cache.load(this.deps.now())) byPath.set(entry.absolutePath, entry);
    for (const record of records) byPath.set(record.absolutePath, record);
    this.write(this.deps.cache.replaceAll([...byPath.values()], this.deps.now()));
  }

  /** Refreshed records replace the cached ones unless the cache holds a newer version. */
  mergeRefreshed(records: readonly RecentPhotoRecord[]): void {
    this.mergeKeepingNewer(records);
  }

  /** The held records of the folder enter the list; the start-up is over. */
  mergeHeld(): void {
    const folder = this.deps.folder();
    const held = folder === null ? [] : [...this.held.values()].filter((r) => is_path_in_folder(r.absolutePath, folder));
    this.mergeKeepingNewer(held);
    this.held.clear();
    this.starting = false;
  }

  writeCurrent(): void {
    this.write(this.deps.cache.load(this.deps.now()));
  }

  private mergeKeepingNewer(records: readonly RecentPhotoRecord[]): void {
    const byPath = new Map<string, StoredRecentPhoto>();
    for (const entry of this.deps.cache.load(this.deps.now())) byPath.set(entry.absolutePath, entry);
    for (const record of records) {
      if (!newer_version_of_same_receipt(byPath.get(record.absolutePath), record)) byPath.set(record.absolutePath, record);
    }
    this.write(this.deps.cache.replaceAll([...byPath.values()], this.deps.now()));
  }

  private write(entries: StoredRecentPhoto[]): void {
    this.deps.writeList(recent_photos_under(entries, this.deps.folder()));
  }
}

// The recent-photos list in local storage: at most 1000 entries of the last 3 calendar months,
// newest first. The in-memory copy is authoritative; a failed storage write is ignored.
import type { StorageArea } from '../platform/local_storage';
import { is_path_in_folder } from './photo_names';
import type { RecentPhotoRecord } from './recent_photo_record';

export const RECENT_PHOTOS_KEY = 'tallmarsh_recent_photos';
export const LEGACY_RECENT_PHOTOS_KEY = 'lumivane_recent_photos';
export const MAX_RECENT_PHOTOS = 1000;
export const RECENT_PHOTO_MONTHS = 3;

/** A stored entry needs at least these fields; the rest is kept as stored. */
export type StoredRecentPhoto = Pick<RecentPhotoRecord, 'absolutePath' | 'fileName' | 'overwritten' | 'capturedAt'> &
  Partial<RecentPhotoRecord>;

function is_entry(value: unknown): value is StoredRecentPhoto {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return typeof entry['absolutePath'] === 'string' && typeof entry['fileName'] === 'string' &&
    typeof entry['overwritten'] === 'boolean' && typeof entry['capturedAt'] === 'number';
}

function oldest_kept(now: number): number {
  const limit = new Date(now);
  limit.setMonth(limit.getMonth() - RECENT_PHOTO_MONTHS);
  return limit.getTime();
}

export function prune_recent_photos<T extends StoredRecentPhoto>(entries: readonly T[], now: number): T[] {
  const oldest = oldest_kept(now);
  return entries
    .filter((entry) => !(entry.capturedAt < oldest))
    .sort((a, b) => b.capturedAt - a.capturedAt)
    .slice(0, MAX_RECENT_PHOTOS);
}

/** The entries whose photo lies under the folder; no folder gives all. */
export function recent_photos_under<T extends StoredRecentPhoto>(entries: readonly T[], folder: string | null): T[] {
  if (folder === null || folder === '') return [...entries];
  return entries.filter((entry) => is_path_in_folder(entry.absolutePath, folder));
}

export class RecentPhotosCache {
  private memoryCache: StoredRecentPhoto[] | null = null;

  constructor(private readonly storage: StorageArea | null) {}

  load(now: number): StoredRecentPhoto[] {
    if (this.memoryCache) return structuredClone(this.keep(this.memoryCache, now, false));
    let entries: StoredRecentPhoto[] = [];
    let fromLegacy = false;
    try {
      let text = this.storage?.getItem(RECENT_PHOTOS_KEY) ?? null;
      if (text === null) {
        text = this.storage?.getItem(LEGACY_RECENT_PHOTOS_KEY) ?? null;
        fromLegacy = text !== null;
      }
      const parsed: unknown = text === null ? [] : JSON.parse(text);
      entries = Array.isArray(parsed) ? parsed.filter(is_entry) : [];
    } catch {
      entries = [];
      fromLegacy = false;
    }
    return structuredClone(this.keep(entries, now, fromLegacy));
  }

  add(record: StoredRecentPhoto, capturedAt: number, now: number = capturedAt): StoredRecentPhoto[] {
    const rest = this.load(now).filter((entry) => entry.absolutePath !== record.absolutePath);
    return structuredClone(this.keep([{ ...structuredClone(record), capturedAt }, ...rest], now, true));
  }

  replaceAll(records: readonly StoredRecentPhoto[], now: number): StoredRecentPhoto[] {
    return structuredClone(this.keep(records, now, true, true));
  }

  // Pruned before it is copied: a folder's records may be ten times the entries kept.
  private keep(entries: readonly StoredRecentPhoto[], now: number, store: boolean, copy = false): StoredRecentPhoto[] {
    const kept = prune_recent_photos(entries, now);
    const pruned = copy ? structuredClone(kept) : kept;
    this.memoryCache = pruned;
    if (store) {
      try {
        this.storage?.setItem(RECENT_PHOTOS_KEY, JSON.stringify(pruned));
      } catch {
        // quota or a revoked storage: the in-memory list stays authoritative
      }
    }
    return pruned;
  }
}

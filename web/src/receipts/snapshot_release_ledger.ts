// The processing copies whose release is still owed. A copy is written here before the commit
// that stops naming it, so a release that fails, or a run that ends between the commit and the
// release, leaves a note that a later run retries: once no sidecar names a copy, nothing else
// remembers it. Kept in the page's local storage; without one, the list lives for this run.
import type { StorageArea } from '../platform/local_storage';

export const SNAPSHOT_RELEASE_KEY = 'kestrova_snapshot_releases';
/**
 * Beyond this the oldest notes are dropped, each drop reported: the copies they named are no
 * longer named by any sidecar either, so the start-up reclamation finds them as candidates.
 */
export const MAX_OWED_RELEASES = 2048;

function parse_paths(text: string | null): string[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((path): path is string => typeof path === 'string' && path !== '') : [];
  } catch {
    return [];
  }
}

export class SnapshotReleaseLedger {
  private paths: string[] | null = null;

  /** `onDropped` learns how many of the oldest notes made room for new ones. */
  constructor(private readonly storage: StorageArea | null, private readonly onDropped: (count: number) => void = () => {}) {}

  /** The owed releases, oldest first. */
  owed(): string[] {
    return [...this.loaded()];
  }

  add(paths: readonly string[]): void {
    const list = this.loaded();
    const known = new Set(list);
    const fresh = [...new Set(paths)].filter((path) => !known.has(path));
    if (fresh.length === 0) return;
    const joined = [...list, ...fresh];
    const dropped = joined.length - MAX_OWED_RELEASES;
    this.paths = dropped > 0 ? joined.slice(dropped) : joined;
    this.save();
    if (dropped > 0) this.onDropped(dropped);
  }

  /** Drops the notes of these paths (released, or settled for good). */
  remove(paths: readonly string[]): void {
    const list = this.loaded();
    const gone = new Set(paths);
    const kept = list.filter((owed) => !gone.has(owed));
    if (kept.length === list.length) return;
    this.paths = kept;
    this.save();
  }

  private loaded(): string[] {
    if (this.paths === null) {
      let text: string | null = null;
      try {
        text = this.storage?.getItem(SNAPSHOT_RELEASE_KEY) ?? null;
      } catch {
        // an unreadable area holds no notes
      }
      this.paths = parse_paths(text);
    }
    return this.paths;
  }

  private save(): void {
    try {
      this.storage?.setItem(SNAPSHOT_RELEASE_KEY, JSON.stringify(this.paths));
    } catch {
      // the in-memory list stays authoritative for this run
    }
  }
}

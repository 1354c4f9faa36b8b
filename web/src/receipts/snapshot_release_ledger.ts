// The processing copies whose release is still owed. A copy is written here before the commit
// that stops naming it, so a release that fails, or a run that ends between the commit and the
// release, leaves a note that a later run retries: once no sidecar names a copy, nothing else
// remembers it. Kept in the page's local storage; without one, the list lives for this run.
import type { StorageArea } from '../platform/local_storage';

export const SNAPSHOT_RELEASE_KEY = 'kestrova_snapshot_releases';
/** Beyond this the oldest notes are dropped; their copies stay until the store is cleaned by hand. */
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

  constructor(private readonly storage: StorageArea | null) {}

  /** The owed releases, oldest first. */
  owed(): string[] {
    return [...this.loaded()];
  }

  add(paths: readonly string[]): void {
    const list = this.loaded();
    const fresh = paths.filter((path) => !list.includes(path));
    if (fresh.length === 0) return;
    this.paths = [...list, ...fresh].slice(-MAX_OWED_RELEASES);
    this.save();
  }

  remove(path: string): void {
    const list = this.loaded();
    if (!list.includes(path)) return;
    this.paths = list.filter((owed) => owed !== path);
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

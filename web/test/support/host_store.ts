// What a host's profile holds of the processing-image store, read from the disk, and a wait for
// a condition the host's work makes true.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

/** The processing copies in the store's folder "receipt-work" inside a host's profile. */
export function copies_of(profile: string): string[] {
  const walk = (folder: string): string | null => {
    for (const name of readdirSync(folder)) {
      const entry = path.join(folder, name);
      if (!statSync(entry).isDirectory()) continue;
      if (name === 'receipt-work') return entry;
      const found = walk(entry);
      if (found) return found;
    }
    return null;
  };
  const store = walk(path.join(profile, 'data'));
  return store ? readdirSync(store).filter((name) => !name.startsWith('.')) : [];
}

/** Waits until `condition` holds; past `limitMs` fails, saying what it waited for. */
export async function until(condition: () => boolean, what: string | (() => string), limitMs = 120_000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > limitMs) throw new Error(`still waiting for ${typeof what === 'string' ? what : what()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** The parts of the reclamation report the tests read. */
export interface ReportCounts { managedSnapshotCount: number; catalogSnapshotCount: number; unlockedCandidateCount: number }

// What a host's profile holds of the processing-image store, read from the disk, a wait for a
// condition the host's work makes true, and a lock on a copy held from outside the host.
import { spawn } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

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

// The lock a reader of the host takes (a shared OFD lock on the whole file), taken by a Python
// process because Node has no fcntl: what a reader holds, or a child forked while the host had the
// copy open, which keeps the host's descriptor and its lock until it closes what it inherited.
const HOLD_SHARED_LOCK = [
  'import fcntl, os, struct, sys',
  'fd = os.open(sys.argv[1], os.O_RDONLY)',
  "fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0))",
  "print('held', flush=True)",
  'sys.stdin.read()',
].join('\n');

/** Holds a shared lock on `file` until `release` ends the holder. */
export async function hold_shared_lock(file: string): Promise<{ release(): Promise<void> }> {
  const holder = spawn('python3', ['-c', HOLD_SHARED_LOCK, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise<number | null>((resolve) => holder.on('exit', resolve));
  const held = await new Promise<boolean>((resolve) => {
    createInterface({ input: holder.stdout }).once('line', (line) => resolve(line === 'held'));
    void exited.then(() => resolve(false));
  });
  if (!held) throw new Error(`no lock on ${file}`);
  return {
    release: async () => {
      holder.stdin.end();
      await exited;
    },
  };
}

// @vitest-environment happy-dom
// Copies nobody remembers, and copies kept alive by uploads, against the real commands: kills
// between a copy's creation and its commit leave copies that only the reclamation report sees,
// which one start-up frees; a session of uploads pending offline keeps every copy until it is
// online again, then leaves the store and the register nearly empty.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { system_clock, type Clock, type TimerHandle } from '../../src/platform/clock';
import { HostNative } from '../support/host_native';
import { CROP, still } from '../support/pipeline_fixture';
import { host_release_flow } from '../support/release_flow';
import { start_folder } from '../support/startup_folders';
import { jpeg, storage_over } from '../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

/** The store's folder of processing copies inside a host's profile. */
function copies_of(profile: string): string[] {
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

async function until(condition: () => boolean, what: string, limitMs = 120_000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > limitMs) throw new Error(`still waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

type Report = { managedSnapshotCount: number; catalogSnapshotCount: number; unlockedCandidateCount: number };

describe('copies that no sidecar names', () => {
  it('40 kills between a copy\'s creation and its commit, then one start-up frees every orphan', async () => {
    const KILLS = 40;
    let host = new HostNative();
    const profile = host.profile;
    for (let kill = 0; kill < KILLS; kill += 1) {
      let copied = false;
      const current = host;
      const { storage } = storage_over({
        invoke: async (cmd, args) => {
          const answer = await current.invoke(cmd, args);
          if (cmd === 'create_photo_snapshot') copied = true;
          return answer;
        },
      }, null);
      await storage.resolveDirectory();
      // Recognition never answers: the capture waits between its copy and its second commit.
      storage.saveReceipt(jpeg(), AT + kill * 1000, CROP, { ocr: new Promise(() => {}) }).catch(() => undefined);
      await until(() => copied, `copy ${kill + 1}`);
      await host.kill();
      host = new HostNative(undefined, profile);
    }
    hosts.push(host);
    expect(copies_of(profile)).toHaveLength(KILLS);
    const before = await host.invoke('get_native_snapshot_reclamation_report') as Report;
    expect(before).toMatchObject({ managedSnapshotCount: KILLS, unlockedCandidateCount: KILLS });

    document.body.innerHTML = '<div id="app"></div>';
    const outcome = await start_folder(host, 'shared-scan', document.getElementById('app')!, () => undefined,
      () => until(() => copies_of(profile).length === 0, 'the orphans to go'));
    expect(outcome.startup).toMatchObject({ status: 'ready', recovery: { incomplete: KILLS } });
    expect(outcome.callsToShutdown.get('release_photo_snapshot')).toBe(KILLS);

    const after = await host.invoke('get_native_snapshot_reclamation_report') as Report;
    expect(after).toMatchObject({ managedSnapshotCount: 0, catalogSnapshotCount: 0, unlockedCandidateCount: 0 });
  }, 600_000);
});

/** A clock whose time the test moves on; timers come due only when it does (or at once for 0 ms). */
function movable_clock(): Clock & { advance(ms: number): void } {
  let shift = 0;
  let next = 0;
  const due = new Map<number, { at: number; work: () => void }>();
  const now = () => Date.now() + shift;
  return {
    ...system_clock,
    now,
    setTimeout: (work, ms) => {
      if (ms <= 0) return system_clock.setTimeout(work, 0);
      due.set(++next, { at: now() + ms, work });
      return next as unknown as TimerHandle;
    },
    clearTimeout: (handle) => {
      if (typeof handle === 'number' && due.delete(handle)) return;
      system_clock.clearTimeout(handle);
    },
    advance: (ms) => {
      shift += ms;
      for (const [handle, timer] of [...due]) {
        if (timer.at > now()) continue;
        due.delete(handle);
        timer.work();
      }
    },
  };
}

describe('a session of uploads pending offline', () => {
  it('500 receipts keep their copies while offline; online, every copy is released and the register is nearly empty', async () => {
    const COUNT = 500;
    const host = new HostNative();
    hosts.push(host);
    const clock = movable_clock();
    const flow = host_release_flow(host, { uploads: { uploadEnabled: true }, clock });
    await flow.storage.resolveDirectory();
    flow.releaser.resume();
    flow.answerUploads(() => { throw { code: 'UPLOAD_RETRYABLE', message: '網路無法連線' }; });
    for (let n = 0; n < COUNT; n += 1) await flow.pipeline.capture(still(AT + n * 1000), CROP);
    await flow.settle();
    expect(copies_of(host.profile)).toHaveLength(COUNT);
    expect(flow.sent).toHaveLength(COUNT);

    flow.answerUploads(() => ({ available_points: 100 }));
    clock.advance(31_000);
    await until(() => flow.sent.length === 2 * COUNT, 'every upload');
    await flow.settle();
    expect(flow.errors).toEqual([]);
    expect(copies_of(host.profile)).toEqual([]);
    const report = await host.invoke('get_native_snapshot_reclamation_report') as Report;
    expect(report.managedSnapshotCount).toBe(0);
    expect(report.catalogSnapshotCount).toBeLessThanOrEqual(5);
  }, 900_000);
});

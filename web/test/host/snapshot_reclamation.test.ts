// @vitest-environment happy-dom
// Copies nobody remembers, against the real commands: kills between a copy's creation and its
// commit leave copies that only the reclamation report sees, which one start-up frees, also when
// one of them is locked at the report's first answer.
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { NativeBridge } from '../../src/platform/native_bridge';
import { REPORT_TRIES } from '../../src/receipts/snapshot_releaser';
import { HostNative } from '../support/host_native';
import { CROP } from '../support/pipeline_fixture';
import { copies_of, hold_shared_lock, until, type ReportCounts } from '../support/host_store';
import { start_folder, type StartOutcome } from '../support/startup_folders';
import { jpeg, storage_over } from '../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

/** `kills` hosts killed each between a copy's creation and its commit; answers the host that runs on
 *  and the orphan copies its report finds. */
async function orphans_by_kills(kills: number): Promise<{ host: HostNative; orphans: string[] }> {
  let host = new HostNative();
  const profile = host.profile;
  for (let kill = 0; kill < kills; kill += 1) {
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
  expect(copies_of(profile)).toHaveLength(kills);
  const before = await host.invoke('get_native_snapshot_reclamation_report') as ReportCounts & { unlockedCandidatePaths: string[] };
  expect(before).toMatchObject({ managedSnapshotCount: kills, unlockedCandidateCount: kills });
  return { host, orphans: before.unlockedCandidatePaths };
}

/** The reclamation's own log events, which say why orphans stayed, should they stay. */
type ReclamationEvent = { phase?: string; errorCode?: string; queueDepth?: number; metrics?: { value?: number } };

/** One start-up over the host; `whileReady` runs with the reclamation's events so far. */
function start_up(host: HostNative, whileReady: (events: ReclamationEvent[]) => Promise<void>): Promise<StartOutcome> {
  document.body.innerHTML = '<div id="app"></div>';
  const events: ReclamationEvent[] = [];
  const logged: NativeBridge = {
    invoke: (cmd, args) => {
      const logs = (args as { events?: (ReclamationEvent & { stage?: string })[] } | undefined)?.events;
      if (cmd === 'runtime_log') events.push(...(logs ?? []).filter((event) => event.stage === 'snapshot_reclamation'));
      return host.invoke(cmd, args);
    },
  };
  return start_folder(logged, 'shared-scan', document.getElementById('app')!, () => undefined, () => whileReady(events));
}

describe('copies that no sidecar names', () => {
  it('40 kills between a copy\'s creation and its commit, then one start-up frees every orphan', async () => {
    const KILLS = 40;
    const { host } = await orphans_by_kills(KILLS);
    const outcome = await start_up(host, (events) => until(() => copies_of(host.profile).length === 0,
      () => `the orphans to go (${copies_of(host.profile).length} left; reclamation log: ${JSON.stringify(events)})`));
    expect(outcome.startup).toMatchObject({ status: 'ready', recovery: { incomplete: KILLS } });
    expect(outcome.callsToShutdown.get('release_photo_snapshot')).toBe(KILLS);

    const after = await host.invoke('get_native_snapshot_reclamation_report') as ReportCounts;
    expect(after).toMatchObject({ managedSnapshotCount: 0, catalogSnapshotCount: 0, unlockedCandidateCount: 0 });
  }, 600_000);

  // A lock on an orphan at the report's first answer: a reader's, or a child the host forked while
  // the report had that copy open, which keeps the descriptor and its lock until it closes it.
  it.each([
    ['a lock gone after the first answer, as a forked child\'s goes', false],
    ['a lock a reader holds throughout', true],
  ] as const)('%s: the orphan it locks is freed only once unlocked', async (_, heldThroughout) => {
    const KILLS = 3;
    const left = heldThroughout ? 1 : 0;
    const { host, orphans } = await orphans_by_kills(KILLS);
    const locked = orphans[0]!;
    const lock = await hold_shared_lock(locked);
    try {
      const outcome = await start_up(host, async (events) => {
        await until(() => events.length > 0, 'the first release of orphans');
        expect(events[0]).toMatchObject({ phase: 'success', queueDepth: KILLS - 1, metrics: { value: KILLS - 1 } });
        if (!heldThroughout) await lock.release();
        const settled = () => copies_of(host.profile).length === left &&
          (!heldThroughout || events.some((event) => event.phase === 'failure'));
        await until(settled, () => `${heldThroughout ? 'the locked orphan alone to stay' : 'every orphan to go'} (${
          copies_of(host.profile).length} left; reclamation log: ${JSON.stringify(events)})`);
        if (heldThroughout) {
          expect(copies_of(host.profile)).toEqual([path.basename(locked)]);
          expect(events.at(-1)).toMatchObject({ phase: 'failure', errorCode: 'SNAPSHOT_IN_USE', metrics: { value: REPORT_TRIES } });
        }
      });
      expect(outcome.callsToShutdown.get('release_photo_snapshot')).toBe(KILLS - left);
    } finally {
      await lock.release();
    }
  }, 600_000);
});

// @vitest-environment happy-dom
// Copies nobody remembers, against the real commands: kills between a copy's creation and its
// commit leave copies that only the reclamation report sees, which one start-up frees.
import { afterEach, describe, expect, it } from 'vitest';
import type { NativeBridge } from '../../src/platform/native_bridge';
import { HostNative } from '../support/host_native';
import { CROP } from '../support/pipeline_fixture';
import { copies_of, until, type ReportCounts } from '../support/host_store';
import { start_folder } from '../support/startup_folders';
import { jpeg, storage_over } from '../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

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
    const before = await host.invoke('get_native_snapshot_reclamation_report') as ReportCounts;
    expect(before).toMatchObject({ managedSnapshotCount: KILLS, unlockedCandidateCount: KILLS });

    document.body.innerHTML = '<div id="app"></div>';
    // The reclamation's own log events say why orphans stayed, should they stay.
    const reclamation: unknown[] = [];
    const logged: NativeBridge = {
      invoke: (cmd, args) => {
        const events = (args as { events?: { stage?: string }[] } | undefined)?.events;
        if (cmd === 'runtime_log') reclamation.push(...(events ?? []).filter((event) => event.stage === 'snapshot_reclamation'));
        return host.invoke(cmd, args);
      },
    };
    const outcome = await start_folder(logged, 'shared-scan', document.getElementById('app')!, () => undefined,
      () => until(() => copies_of(profile).length === 0,
        () => `the orphans to go (${copies_of(profile).length} left; reclamation log: ${JSON.stringify(reclamation)})`));
    expect(outcome.startup).toMatchObject({ status: 'ready', recovery: { incomplete: KILLS } });
    expect(outcome.callsToShutdown.get('release_photo_snapshot')).toBe(KILLS);

    const after = await host.invoke('get_native_snapshot_reclamation_report') as ReportCounts;
    expect(after).toMatchObject({ managedSnapshotCount: 0, catalogSnapshotCount: 0, unlockedCandidateCount: 0 });
  }, 600_000);
});


// A capture session with uploads pending offline, against the real commands: every copy stays
// while its upload is owed; online again, every copy is released and the register is left with
// a handful of entries. Recognition and the remote service answer from the test's script.
// Long (500 receipts, each release proving its copy unused): CTest runs it on its own.
import { afterEach, describe, expect, it } from 'vitest';
import { system_clock, type Clock, type TimerHandle } from '../../src/platform/clock';
import { HostNative } from '../support/host_native';
import { copies_of, until, type ReportCounts } from '../support/host_store';
import { CROP, still } from '../support/pipeline_fixture';
import { host_release_flow } from '../support/release_flow';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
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
    await until(() => flow.sent.length === 2 * COUNT, () => `every upload (${flow.sent.length - COUNT} so far)`, 800_000);
    await flow.settle();
    expect(flow.errors).toEqual([]);
    expect(copies_of(host.profile)).toEqual([]);
    const report = await host.invoke('get_native_snapshot_reclamation_report') as ReportCounts;
    expect(report.managedSnapshotCount).toBe(0);
    expect(report.catalogSnapshotCount).toBeLessThanOrEqual(5);
  }, 1_500_000);
});

// When the releaser releases, and what it keeps owing: batches over every owed copy, the pause,
// the bound of the notes and the start-up reclamation of copies nobody names. The native side is
// a stub here that answers as the release command does; the whole road over FakeNative is in
// snapshot_release.test.ts and over the real host in web/test/host.
import { describe, expect, it, vi } from 'vitest';
import { make_app_error } from '../../../src/bridge/app_error';
import { create_work_record } from '../../../src/receipts/work_record';
import { MAX_OWED_RELEASES, SnapshotReleaseLedger } from '../../../src/receipts/snapshot_release_ledger';
import {
  MAX_ORPHANS_PER_START, REPORT_RETRY_MS, REPORT_TRIES, RETRIES_AFTER_SUCCESS, SnapshotReleaser, type SnapshotReleaserDeps,
} from '../../../src/receipts/snapshot_releaser';
import type { LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import { memory_area } from '../../support/release_flow';

const UNPROVEN = make_app_error('STORAGE_UNAVAILABLE', '無法確認處理影像已不再使用，已保留影像，請稍後重試');
const copy = (n: number | string) => `/store/receipt-work/c-${n}.jpg`;
const report_of = (paths: string[], extra: Record<string, unknown> = {}) =>
  ({ completeness: { candidateEvidence: true }, issues: [], unlockedCandidatePaths: paths, ...extra });
const BUSY = { completeness: { candidateEvidence: false }, issues: [{ code: 'SNAPSHOT_CAPTURE_ACTIVE', count: 1 }], unlockedCandidatePaths: [] };

/** A releaser over stubs: each photo frees the copy `${photo}#copy`; releases answer from `refuse`. */
function world(options: { owed?: string[]; report?: () => Promise<unknown>; afterFree?: (releaser: SnapshotReleaser) => void } = {}) {
  const area = memory_area();
  const dropped: number[] = [];
  const ledger = new SnapshotReleaseLedger(area, (count) => dropped.push(count));
  if (options.owed) ledger.add(options.owed);
  const released: string[] = [];
  const refuse = new Map<string, unknown>();
  let gate: Promise<void> | null = null;
  const events: LogEventInput[] = [];
  const timers: (() => void)[] = [];
  const deps: SnapshotReleaserDeps = {
    storage: {
      freeUnneededSnapshots: async (photo, beforeCommit) => {
        beforeCommit([`${photo}#copy`]);
        options.afterFree?.(releaser);
        return [`${photo}#copy`];
      },
    },
    commands: {
      releasePhotoSnapshot: async (path) => {
        released.push(path);
        if (gate) await gate;
        if (refuse.has(path)) throw refuse.get(path);
      },
    },
    ledger,
    record: (event) => events.push(event),
    clock: { setTimeout: (work) => { timers.push(work); return 0 as never; }, clearTimeout: () => undefined },
    ...(options.report ? { reclamationReport: options.report } : {}),
  };
  const releaser = new SnapshotReleaser(deps);
  return {
    releaser, ledger, released, refuse, dropped, events, timers,
    hold: () => { let open!: () => void; gate = new Promise((resolve) => { open = resolve; }); return () => { gate = null; open(); }; },
  };
}

/** Resumes, pauses while the first release is under way, and lets that release finish. */
async function pause_during_first_release(w: ReturnType<typeof world>): Promise<void> {
  const open = w.hold();
  w.releaser.resume();
  await vi.waitFor(() => expect(w.released).toEqual([copy(1)]));
  w.releaser.pause();
  open();
  await w.releaser.idle();
}

/** Fires every pending timer, and those they set, each followed by the work it starts. */
async function run_out_timers(w: ReturnType<typeof world>): Promise<void> {
  while (w.timers.length > 0) {
    w.timers.shift()!();
    await w.releaser.idle();
  }
}

describe('releases go out in batches', () => {
  it(`a receipt whose copy is released takes up to ${RETRIES_AFTER_SUCCESS} owed copies along; the next one the rest`, async () => {
    const w = world();
    w.releaser.resume();
    await w.releaser.idle();
    const owed = [1, 2, 3, 4, 5, 6].map(copy);
    w.ledger.add(owed);
    w.releaser.request('/photos/a.jpg');
    await w.releaser.idle();
    expect(w.released).toEqual(['/photos/a.jpg#copy', ...owed.slice(0, RETRIES_AFTER_SUCCESS)]);
    expect(w.ledger.owed()).toEqual(owed.slice(RETRIES_AFTER_SUCCESS));
    w.releaser.request('/photos/b.jpg');
    await w.releaser.idle();
    expect(w.released.slice(RETRIES_AFTER_SUCCESS + 1)).toEqual(['/photos/b.jpg#copy', ...owed.slice(RETRIES_AFTER_SUCCESS)]);
    expect(w.ledger.owed()).toEqual([]);
  });

  // Copies whose folder is gone are refused every time: each success retries only a few of
  // them, in turn, and a note behind them still gets its turn in this run.
  it('notes a vanished folder holds back cost a few releases per success, taken in turn', async () => {
    const gone = [1, 2, 3, 4, 5, 6].map(copy);
    const w = world({ owed: gone });
    for (const path of gone) w.refuse.set(path, make_app_error('STORAGE_UNAVAILABLE', '資料夾已不存在'));
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual(gone);
    w.ledger.add([copy('late')]);

    const turns: string[][] = [];
    for (const name of ['a', 'b', 'c']) {
      const before = w.released.length;
      w.releaser.request(`/photos/${name}.jpg`);
      await w.releaser.idle();
      turns.push(w.released.slice(before + 1));
    }
    expect(turns).toEqual([gone.slice(0, 4), [...gone.slice(4), copy('late')], gone.slice(0, 4)]);
    expect(w.ledger.owed()).toEqual(gone);
  });

  it('receipts settled together are committed first and released back to back', async () => {
    const w = world();
    const open = w.hold();
    w.releaser.resume();
    w.releaser.request('/photos/a.jpg');
    await vi.waitFor(() => expect(w.released).toEqual([]));
    for (const name of ['b', 'c', 'd']) w.releaser.request(`/photos/${name}.jpg`);
    open();
    await w.releaser.idle();
    expect(w.released).toEqual(['a', 'b', 'c', 'd'].map((name) => `/photos/${name}.jpg#copy`));
  });

  it('when the fresh copy cannot be proven unused, the older notes wait and nothing is lost', async () => {
    const w = world();
    w.releaser.resume();
    await w.releaser.idle();
    w.ledger.add([copy(1), copy(2)]);
    w.refuse.set('/photos/a.jpg#copy', UNPROVEN);
    w.releaser.request('/photos/a.jpg');
    await w.releaser.idle();
    expect(w.released).toEqual(['/photos/a.jpg#copy']);
    expect(w.ledger.owed()).toEqual([copy(1), copy(2), '/photos/a.jpg#copy']);
  });

  it.each([
    ['released', null, []],
    ['a path the store refuses', make_app_error('INVALID_ARGUMENT', '處理影像路徑無效'), []],
    ['named by a sidecar again', make_app_error('SNAPSHOT_IN_USE', '處理影像仍有使用記錄，已保留影像'), []],
    ['being read', make_app_error('SNAPSHOT_IN_USE', '處理影像仍在使用中，請稍後重試'), [copy(1)]],
    ['a capture still open', make_app_error('SNAPSHOT_IN_USE', '拍攝作業尚未結束，已保留處理影像'), [copy(1)]],
    ['not proven unused', UNPROVEN, [copy(1)]],
    ['a refusal that is no error record', 'refused', [copy(1)]],
  ])('an owed copy %s leaves the notes as they must be', async (_name, answer, left) => {
    const w = world({ owed: [copy(1)] });
    if (answer !== null) w.refuse.set(copy(1), answer);
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.ledger.owed()).toEqual(left);
  });
});

describe('the pause holds every release', () => {
  it('a pause during the first pass over the owed copies stops it after the release under way', async () => {
    const owed = [1, 2, 3].map(copy);
    const w = world({ owed });
    await pause_during_first_release(w);
    expect(w.released).toEqual([copy(1)]);
    expect(w.ledger.owed()).toEqual([copy(2), copy(3)]);

    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual(owed);
    expect(w.ledger.owed()).toEqual([]);
  });

  it('a copy freed just before a pause is released at the resume', async () => {
    const w = world({ afterFree: (releaser) => releaser.pause() });
    w.releaser.resume();
    w.releaser.request('/photos/a.jpg');
    await w.releaser.idle();
    expect(w.released).toEqual([]);
    expect(w.ledger.owed()).toEqual(['/photos/a.jpg#copy']);

    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual(['/photos/a.jpg#copy']);
  });
});

describe('the notes of owed releases are bounded', () => {
  it('past the bound the oldest notes go and the drop is reported', () => {
    const w = world();
    const many = Array.from({ length: MAX_OWED_RELEASES }, (_, n) => copy(n));
    w.ledger.add(many);
    expect(w.dropped).toEqual([]);
    w.ledger.add([copy('x'), copy('y'), copy(0)]);
    expect(w.dropped).toEqual([2]);
    const owed = w.ledger.owed();
    expect(owed).toHaveLength(MAX_OWED_RELEASES);
    expect(owed.slice(0, 1)).toEqual([copy(2)]);
    expect(owed.slice(-2)).toEqual([copy('x'), copy('y')]);
  });
});

describe('the start-up reclamation', () => {
  it('releases the candidates no record of this run holds, after the owed copies, and records it', async () => {
    const report = vi.fn(async () => report_of([copy(1), copy('held'), copy(2), copy(1)]));
    const w = world({ owed: [copy(9)], report });
    w.releaser.consider({ absolutePath: '/photos/h.jpg',
      work: { ...create_work_record('r-h', 'none'), captureStatus: 'incomplete', snapshotPath: copy('held') } });
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual([copy(9), copy(1), copy(2)]);
    expect(w.events).toEqual([expect.objectContaining({ event: 'recovery', stage: 'snapshot_reclamation', metrics: { value: 2 } })]);

    w.releaser.request('/photos/a.jpg');
    await w.releaser.idle();
    expect(report).toHaveBeenCalledTimes(1);
  });

  it(`releases at most ${MAX_ORPHANS_PER_START} copies in one start`, async () => {
    const w = world({ report: async () => report_of(Array.from({ length: MAX_ORPHANS_PER_START + 40 }, (_, n) => copy(n))) });
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toHaveLength(MAX_ORPHANS_PER_START);
  });

  it('a busy report is asked again later; an answer without evidence releases nothing', async () => {
    const answers = [BUSY, report_of([copy(1)], { completeness: { candidateEvidence: false } })];
    const w = world({ report: async () => answers.shift() });
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual([]);
    expect(w.timers).toHaveLength(1);
    w.timers[0]!();
    await w.releaser.idle();
    expect(answers).toEqual([]);
    expect(w.released).toEqual([]);
  });

  const unproven = (code: string) => report_of([], { completeness: { candidateEvidence: false }, issues: [{ code, count: 1 }] });
  it.each([
    ['busy', true, BUSY],
    ['the register changed while read', true, unproven('SNAPSHOT_PROVENANCE_CHANGED')],
    ['the copies changed while listed', true, unproven('SNAPSHOT_INVENTORY_CHANGED')],
    ['a folder changed while read', true, unproven('SNAPSHOT_SOURCE_CHANGED')],
    ['folders written since their walk', true, unproven('SNAPSHOT_REFERENCE_SCAN_UNAVAILABLE')],
    ['a copy changed while probed', true, unproven('SNAPSHOT_CANDIDATE_UNAVAILABLE')],
    ['a copy locked while listed', true, unproven('SNAPSHOT_ENTRY_UNREADABLE')],
    ['no register', false, unproven('SNAPSHOT_PROVENANCE_MISSING')],
    ['copies the register does not know', false, unproven('SNAPSHOT_PROVENANCE_UNKNOWN')],
  ] as const)('a report short of evidence because %s is asked again: %s', async (_, again, first) => {
    const answers = [first, report_of([copy(1)])];
    const w = world({ report: async () => answers.shift() });
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.timers).toHaveLength(again ? 1 : 0);
    w.timers.shift()?.();
    await w.releaser.idle();
    expect(w.released).toEqual(again ? [copy(1)] : []);
  });

  it(`a report still busy after ${REPORT_TRIES} tries waits for the next start, and the log says why`, async () => {
    const report = vi.fn(async () => unproven('SNAPSHOT_PROVENANCE_CHANGED'));
    const w = world({ report });
    w.releaser.resume();
    await w.releaser.idle();
    await run_out_timers(w);
    expect(report).toHaveBeenCalledTimes(REPORT_TRIES);
    expect(w.events).toEqual([expect.objectContaining({ event: 'recovery', phase: 'failure', stage: 'snapshot_reclamation',
      errorCode: 'SNAPSHOT_PROVENANCE_CHANGED', metrics: { value: REPORT_TRIES } })]);
  });

  // A lock need not be a reader's: a child forked while the report held a copy open keeps that
  // descriptor, and with it the lock, until it closes its inherited descriptors.
  const IN_USE = make_app_error('SNAPSHOT_IN_USE', '處理影像仍在使用中，請稍後重試');
  it.each([
    ['a copy the report found locked', report_of([copy(1), copy(2)], { lockedCandidateCount: 1 }), null],
    ['a copy whose release was refused as in use', report_of([copy(1), copy(2), copy(3)]), IN_USE],
  ])('%s is released when the report, asked again, finds it unlocked', async (_, first, refusal) => {
    const answers = [first, report_of([copy(3)])];
    const report = vi.fn(async () => answers.shift());
    const w = world({ report });
    if (refusal) w.refuse.set(copy(3), refusal);
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.timers).toHaveLength(1);

    // Other work meanwhile does not ask early.
    w.releaser.request('/photos/a.jpg');
    await w.releaser.idle();
    expect(report).toHaveBeenCalledTimes(1);

    w.refuse.clear();
    w.timers.shift()!();
    await w.releaser.idle();
    expect(w.released.filter((path) => path.startsWith('/store/'))).toEqual(
      refusal ? [copy(1), copy(2), copy(3), copy(3)] : [copy(1), copy(2), copy(3)]);
    expect(w.timers).toEqual([]);
    expect(w.events.map((event) => event.metrics)).toEqual([{ value: 2 }, { value: 1 }]);
  });

  it(`a copy locked through ${REPORT_TRIES} answers is never released, and the log says why`, async () => {
    const answers = [report_of([copy(1)], { lockedCandidateCount: 1 })];
    const report = vi.fn(async () => answers.shift() ?? report_of([], { lockedCandidateCount: 1 }));
    const w = world({ report });
    w.releaser.resume();
    await w.releaser.idle();
    await run_out_timers(w);
    expect(report).toHaveBeenCalledTimes(REPORT_TRIES);
    expect(w.released).toEqual([copy(1)]);
    expect(w.events.at(-1)).toEqual(expect.objectContaining({ phase: 'failure', stage: 'snapshot_reclamation',
      errorCode: 'SNAPSHOT_IN_USE', metrics: { value: REPORT_TRIES } }));
  });

  it('a pause during the reclamation leaves the rest to a new answer at the resume', async () => {
    const answers = [report_of([copy(1), copy(2)]), report_of([copy(2)])];
    const w = world({ report: async () => answers.shift() });
    await pause_during_first_release(w);
    expect(w.released).toEqual([copy(1)]);

    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual([copy(1), copy(2)]);
    expect(answers).toEqual([]);
  });

  it('a report that fails or is not offered costs nothing more, and the log says why', async () => {
    const w = world({ report: async () => { throw make_app_error('RUNTIME_UNAVAILABLE', '瀏覽器模式不支援原生處理影像回收檢查'); } });
    w.releaser.resume();
    await w.releaser.idle();
    expect(w.released).toEqual([]);
    expect(w.timers).toEqual([]);
    expect(w.events).toEqual([expect.objectContaining({ phase: 'failure', stage: 'snapshot_reclamation',
      errorCode: 'RUNTIME_UNAVAILABLE' })]);
  });
});

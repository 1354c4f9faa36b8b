// Frees the processing copies that nothing needs any more, in the background: a commit that
// stops naming them, then `release_photo_snapshot`, whose reference audit proves each one
// unused. Releases go out in batches, back to back, so the native side can share one audit
// across them. Receipts come from the records the pipeline and the upload queue publish, so no
// folder is scanned for it. A release owed but not done (failed, or cut off by the end of the
// run) stays in the ledger and is retried at the next start, all of them, and a few at a time
// after a later release succeeded: notes a vanished folder holds back would otherwise cost a
// native release each after every capture. Once per run, the copies the reclamation report finds unnamed and unheld (a kill
// between a copy's creation and its commit leaves such copies) are released too; the report is
// asked again while some of them are locked or refused as in use, since a lock need not be a
// reader's: a child process forked at that moment holds a copy of every open descriptor (the
// report's own included) until it closes them. A copy needed again later is made again from the
// photo (`prepareUploadRecord`).
import { error_code_of, own_data } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import type { Clock } from '../platform/clock';
import type { PhotoStorage } from './photo_storage';
import { release_refusal_settles } from './snapshot_release_outcome';
import type { SnapshotReleaseLedger } from './snapshot_release_ledger';
import { work_needs_snapshot } from './snapshot_needs';
import type { ReceiptWorkRecord } from './work_record';

/** Owed releases retried after each release that succeeded; the others take their turn later. */
export const RETRIES_AFTER_SUCCESS = 4;
/** The orphans one start releases at most; the rest wait for the next start. */
export const MAX_ORPHANS_PER_START = 256;
/** A report that was busy or read a store that changed under it is asked again this often, then
 *  given up for this run. */
export const REPORT_TRIES = 3;
export const REPORT_RETRY_MS = 5_000;

export interface SnapshotReleaserDeps {
  storage: Pick<PhotoStorage, 'freeUnneededSnapshots'>;
  commands: Pick<NativeOperations, 'releasePhotoSnapshot'>;
  ledger: SnapshotReleaseLedger;
  /** The native reclamation report; absent where the store offers none. */
  reclamationReport?: () => Promise<unknown>;
  /** Timers for asking a busy report again. */
  clock?: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
  record?: (event: LogEventInput) => void;
}

type Outcome = 'released' | 'kept' | 'settled';

/** Report issues that say only that the store was busy or changed while it was read (a capture
 *  committing at that moment, a copy locked while listed), not that the report cannot prove the
 *  store. */
const PASSING_ISSUES: ReadonlySet<string> = new Set([
  'SNAPSHOT_CAPTURE_ACTIVE', 'SNAPSHOT_PROVENANCE_CHANGED', 'SNAPSHOT_INVENTORY_CHANGED', 'SNAPSHOT_SOURCE_CHANGED',
  'SNAPSHOT_REFERENCE_SCAN_UNAVAILABLE', 'SNAPSHOT_CANDIDATE_UNAVAILABLE', 'SNAPSHOT_ENTRY_UNREADABLE',
]);

/** The reason a report is asked again while unnamed copies are locked or refused as in use. */
const ORPHANS_IN_USE = 'SNAPSHOT_IN_USE';

/** What a report answered: the unlocked candidates it had the evidence for and how many it found
 *  locked, or the passing issue for which it is to be asked again. Busy outranks everything; a
 *  passing issue counts only where the evidence fell short. */
export function report_answer(report: unknown): { candidates: string[]; locked: number } | { askAgain: string } {
  const issues = own_data(report, 'issues');
  const codes = Array.isArray(issues) ? issues.map((issue) => own_data(issue, 'code')) : [];
  if (codes.includes('SNAPSHOT_CAPTURE_ACTIVE')) return { askAgain: 'SNAPSHOT_CAPTURE_ACTIVE' };
  const completeness = own_data(report, 'completeness');
  const paths = own_data(report, 'unlockedCandidatePaths');
  if (own_data(completeness, 'candidateEvidence') !== true || !Array.isArray(paths)) {
    const passing = codes.find((code): code is string => typeof code === 'string' && PASSING_ISSUES.has(code));
    return passing ? { askAgain: passing } : { candidates: [], locked: 0 };
  }
  const locked = own_data(report, 'lockedCandidateCount');
  return {
    candidates: [...new Set(paths.filter((path): path is string => typeof path === 'string' && path !== ''))],
    locked: typeof locked === 'number' && locked > 0 ? locked : 0,
  };
}

export class SnapshotReleaser {
  private readonly waiting = new Set<string>();
  /** Copies a record of this run still needs: never offered to the reclamation. */
  private readonly held = new Set<string>();
  private running: Promise<void> | null = null;
  private active = false;
  private disposed = false;
  private ledgerDue = true;
  private orphansDue: boolean;
  private orphansReleased = 0;
  private reportTries = 0;
  private reportTimer: ReturnType<Clock['setTimeout']> | null = null;
  /** Owed notes retried after a success in the current round, so each gets its turn. */
  private readonly retriedThisRound = new Set<string>();

  constructor(private readonly deps: SnapshotReleaserDeps) {
    this.orphansDue = deps.reclamationReport !== undefined;
  }

  /** A published record: its photo is queued when it holds a copy nothing needs. */
  consider(record: { absolutePath: string; work: ReceiptWorkRecord }): void {
    const copy = record.work.snapshotPath;
    if (copy === null) return;
    if (work_needs_snapshot(record.work)) {
      this.held.add(copy);
      return;
    }
    this.held.delete(copy);
    this.request(record.absolutePath);
  }

  /** Queues a photo whose sidecar may name copies nothing needs (e.g. a settled retired upload). */
  request(photoPath: string): void {
    if (this.disposed) return;
    this.waiting.add(photoPath);
    this.pump();
  }

  /** Starts (or resumes) the work; the owed releases of earlier runs come first. */
  resume(): void {
    this.active = true;
    this.pump();
  }

  /** Holds the work after the current release, e.g. while the start-up reads the folder. */
  pause(): void {
    this.active = false;
  }

  /** Settles once no work is running. */
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  dispose(): void {
    this.disposed = true;
    this.waiting.clear();
    this.deps.clock?.clearTimeout(this.reportTimer);
    this.reportTimer = null;
  }

  private canWork(): boolean {
    return this.active && !this.disposed;
  }

  private pump(): void {
    if (this.running || !this.canWork()) return;
    this.running = this.work().finally(() => {
      this.running = null;
      if (this.canWork() && this.waiting.size > 0) this.pump();
    });
  }

  private async work(): Promise<void> {
    do {
      const fresh = await this.commitWaiting();
      if (!this.canWork()) {
        if (fresh.length > 0) this.ledgerDue = true; // noted, released at the resume
        return;
      }
      if (this.ledgerDue) {
        // Every owed copy in one pass, the notes of earlier runs first.
        if ((await this.releaseBatch(this.deps.ledger.owed())).finished) this.ledgerDue = false;
      } else if (fresh.length > 0) {
        // The fresh copies lead: when none of them can be proven unused, neither can the older
        // notes, which then wait for a later success or the next start.
        const owed = new Set(this.deps.ledger.owed());
        const leading = new Set(fresh.filter((path) => owed.has(path)));
        const first = await this.releaseBatch([...leading]);
        if (first.released > 0) {
          const rest = await this.releaseBatch(this.retryTurn(leading));
          if (!rest.finished) this.ledgerDue = true;
        } else if (!first.finished) {
          this.ledgerDue = true;
        }
      }
      if (!this.canWork()) return;
      // While a report waits to be asked again, other work does not ask it early.
      if (this.orphansDue && this.reportTimer === null && this.canWork()) await this.reclaimOrphans();
    } while (this.canWork() && this.waiting.size > 0);
  }

  /** The next few owed notes to retry after a success, round by round over the whole ledger. */
  private retryTurn(leading: ReadonlySet<string>): string[] {
    const owed = this.deps.ledger.owed().filter((path) => !leading.has(path));
    let due = owed.filter((path) => !this.retriedThisRound.has(path));
    if (due.length === 0) {
      this.retriedThisRound.clear();
      due = owed;
    }
    const turn = due.slice(0, RETRIES_AFTER_SUCCESS);
    for (const path of turn) this.retriedThisRound.add(path);
    return turn;
  }

  /** Commits every waiting receipt without the copies nothing needs; answers the copies freed. */
  private async commitWaiting(): Promise<string[]> {
    const freed: string[] = [];
    while (this.canWork() && this.waiting.size > 0) {
      const photoPath = this.waiting.values().next().value as string;
      this.waiting.delete(photoPath);
      try {
        freed.push(...await this.deps.storage.freeUnneededSnapshots(photoPath, (paths) => this.deps.ledger.add(paths)));
      } catch {
        // the receipt is considered again at its next change or the next start
      }
    }
    return freed;
  }

  /** Releases back to back; stops at a pause. `finished` when every path was tried. */
  private async releaseBatch(paths: readonly string[]): Promise<{ released: number; kept: number; finished: boolean }> {
    const done: string[] = [];
    let released = 0;
    let kept = 0;
    try {
      for (const path of paths) {
        if (!this.canWork()) return { released, kept, finished: false };
        const outcome = await this.release(path);
        if (outcome !== 'kept') done.push(path);
        if (outcome === 'released') released += 1;
        if (outcome === 'kept') kept += 1;
      }
      return { released, kept, finished: true };
    } finally {
      this.deps.ledger.remove(done);
    }
  }

  private async release(path: string): Promise<Outcome> {
    try {
      await this.deps.commands.releasePhotoSnapshot(path);
      return 'released';
    } catch (error) {
      return release_refusal_settles(error) ? 'settled' : 'kept';
    }
  }

  /** Releases the copies that no sidecar names and no record of this run holds, within a bound. */
  private async reclaimOrphans(): Promise<void> {
    let report: unknown;
    try {
      report = await this.deps.reclamationReport!();
    } catch (error) {
      // No report here, or none now: the next start asks again.
      this.giveUpOrphans(error_code_of(error) ?? 'UNKNOWN');
      return;
    }
    const answer = report_answer(report);
    if ('askAgain' in answer) {
      this.askAgainOrGiveUp(answer.askAgain);
      return;
    }
    const orphans = answer.candidates.filter((path) => !this.held.has(path))
      .slice(0, MAX_ORPHANS_PER_START - this.orphansReleased);
    let batch = { released: 0, kept: 0, finished: true };
    if (orphans.length > 0) {
      batch = await this.releaseBatch(orphans);
      this.orphansReleased += batch.released;
      this.deps.record?.({ event: 'recovery', phase: 'success', stage: 'snapshot_reclamation',
        queueDepth: orphans.length, metrics: { value: batch.released } });
    }
    // Cut off by a pause: the report is asked anew at the resume.
    if (!batch.finished) return;
    // A live reader keeps its copy through every try; a descriptor a forked child still holds goes
    // within moments, and its copy with the next answer.
    const inUse = answer.locked > 0 || batch.kept > 0;
    if (inUse && this.orphansReleased < MAX_ORPHANS_PER_START) this.askAgainOrGiveUp(ORPHANS_IN_USE);
    else this.orphansDue = false;
  }

  /** Asks the report again later, or past the tries leaves the orphans to the next start. */
  private askAgainOrGiveUp(reason: string): void {
    this.reportTries += 1;
    if (this.reportTries >= REPORT_TRIES || !this.deps.clock) this.giveUpOrphans(reason);
    else this.askAgainLater();
  }

  /** The orphans wait for the next start; the log says why, as nothing else shows it. */
  private giveUpOrphans(reason: string): void {
    this.orphansDue = false;
    this.deps.record?.({ event: 'recovery', phase: 'failure', stage: 'snapshot_reclamation', errorCode: reason,
      metrics: { value: this.reportTries } });
  }

  private askAgainLater(): void {
    const clock = this.deps.clock!;
    clock.clearTimeout(this.reportTimer);
    this.reportTimer = clock.setTimeout(() => {
      this.reportTimer = null;
      this.pump();
    }, REPORT_RETRY_MS);
  }
}

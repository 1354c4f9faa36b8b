// Frees the processing copies that nothing needs any more, one receipt at a time in the
// background: a commit that stops naming them, then `release_photo_snapshot`, whose reference
// audit proves each one unused. Receipts come from the records the pipeline and the upload queue
// publish, so no folder is scanned for it. A release owed but not done (failed, or cut off by
// the end of the run) stays in the ledger and is tried again when the next run starts and after
// a later release succeeds. A copy needed again later is made again from the photo
// (`prepareUploadRecord`).
import { error_code_of, own_data } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { PhotoStorage } from './photo_storage';
import { holds_unneeded_snapshot } from './snapshot_needs';
import type { SnapshotReleaseLedger } from './snapshot_release_ledger';
import type { ReceiptWorkRecord } from './work_record';

/** Owed releases retried after each release that succeeded; the rest wait for a later one. */
export const RETRIES_AFTER_SUCCESS = 4;
// The release's answer when a sidecar still names the copy: that receipt owns it again.
const STILL_REFERENCED = '處理影像仍有使用記錄，已保留影像';

export interface SnapshotReleaserDeps {
  storage: Pick<PhotoStorage, 'freeUnneededSnapshots'>;
  commands: Pick<NativeOperations, 'releasePhotoSnapshot'>;
  ledger: SnapshotReleaseLedger;
}

type Outcome = 'released' | 'kept' | 'settled';

export class SnapshotReleaser {
  private readonly waiting = new Set<string>();
  private running: Promise<void> | null = null;
  private active = false;
  private disposed = false;
  private ledgerDue = true;

  constructor(private readonly deps: SnapshotReleaserDeps) {}

  /** A published record: its photo is queued when it holds a copy nothing needs. */
  consider(record: { absolutePath: string; work: ReceiptWorkRecord }): void {
    if (holds_unneeded_snapshot(record)) this.request(record.absolutePath);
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

  /** Holds the work after the current step, e.g. while the start-up reads the folder. */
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
  }

  private pump(): void {
    if (this.running || !this.active || this.disposed) return;
    this.running = this.work().finally(() => {
      this.running = null;
      if (this.active && !this.disposed && this.waiting.size > 0) this.pump();
    });
  }

  private async work(): Promise<void> {
    if (this.ledgerDue) {
      this.ledgerDue = false;
      await this.retry_owed(Number.POSITIVE_INFINITY, new Set());
    }
    while (this.active && !this.disposed && this.waiting.size > 0) {
      const photoPath = this.waiting.values().next().value as string;
      this.waiting.delete(photoPath);
      let freed: string[];
      try {
        freed = await this.deps.storage.freeUnneededSnapshots(photoPath, (paths) => this.deps.ledger.add(paths));
      } catch {
        continue; // the receipt is considered again at its next change or the next start
      }
      let released = false;
      for (const path of freed) released = (await this.release(path)) === 'released' || released;
      if (released) await this.retry_owed(RETRIES_AFTER_SUCCESS, new Set(freed));
    }
  }

  private async retry_owed(limit: number, skip: ReadonlySet<string>): Promise<void> {
    let tried = 0;
    for (const path of this.deps.ledger.owed()) {
      if (tried >= limit || this.disposed) return;
      if (skip.has(path)) continue;
      tried += 1;
      await this.release(path);
    }
  }

  private async release(path: string): Promise<Outcome> {
    try {
      await this.deps.commands.releasePhotoSnapshot(path);
    } catch (error) {
      // A path the store refuses can never be released; a named copy belongs to its receipt again.
      const settled = error_code_of(error) === 'INVALID_ARGUMENT' ||
        (error_code_of(error) === 'SNAPSHOT_IN_USE' && own_data(error, 'message') === STILL_REFERENCED);
      if (!settled) return 'kept';
      this.deps.ledger.remove(path);
      return 'settled';
    }
    this.deps.ledger.remove(path);
    return 'released';
  }
}

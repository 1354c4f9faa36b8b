// What the pipeline knows about the receipts of the current save folder: the last known document
// of every sidecar with a work record (without its recognised text, which no step here reads), which OCR jobs are out, which receipts failed locally, and
// which providers may run. Every change of a record is published from here, and the backlog
// counts are reported from here, so the list and the counters never disagree with the inventory.
import { is_path_in_folder } from '../receipts/photo_names';
import { without_recognised_text, type ReceiptSidecarWithWork } from '../receipts/receipt_sidecar';
import { copy_record_values, to_recent_photo_record } from '../receipts/recent_photo_record';
import type { WorkToken } from '../receipts/work_record';
import { BacklogTally, TalliedMap, TalliedSet, type BacklogBucket } from './backlog_tally';
import type { OcrBacklogCounts, ProcessingPipelineDeps } from './pipeline_types';

/** The key of one content revision of one receipt: its OCR job's identity. */
export function work_key(token: WorkToken): string {
  return `${token.receiptId}:${token.contentRevision}`;
}

export class PipelineState {
  private readonly tally = new BacklogTally((path) => this.bucket_of(path));
  readonly inventory: Map<string, ReceiptSidecarWithWork> = new TalliedMap<ReceiptSidecarWithWork>(this.tally);
  readonly scheduled = new Set<string>();
  readonly localFailures: Set<string> = new TalliedSet(this.tally);
  /** The whole document a capture of this window committed, until the first update of its recognition. */
  private readonly saved = new Map<string, ReceiptSidecarWithWork>();
  restoredPaths = new Set<string>();
  /** Undefined before the first restore (no restriction); null when the runtime's list is unknown. */
  availableProviders: ReadonlySet<string> | null | undefined = undefined;
  readyProviders: ReadonlySet<string> | null = null;
  private folder: string | null = null;
  restoreGeneration = 0;
  restoring: number | null = null;
  disposed = false;
  admissionPaused = false;

  constructor(private readonly deps: Pick<ProcessingPipelineDeps, 'publish' | 'onStatus'>) {}

  get directory(): string | null {
    return this.folder;
  }

  /** Another folder changes which paths count. */
  set directory(folder: string | null) {
    if (folder !== this.folder) this.tally.invalidate();
    this.folder = folder;
  }

  inCurrentFolder(path: string): boolean {
    return this.directory === null || is_path_in_folder(path, this.directory);
  }

  providerReady(provider: string): boolean {
    return this.availableProviders !== null && (this.readyProviders === null || this.readyProviders.has(provider));
  }

  /** Whether the runtime offers the provider (no restriction before the first restore). */
  providerAvailable(provider: string): boolean {
    return this.availableProviders === undefined || (this.availableProviders !== null && this.availableProviders.has(provider));
  }

  /** Whether the runtime's known list lacks the provider; an unknown list withdraws nothing. */
  providerWithdrawn(provider: string): boolean {
    return this.availableProviders !== undefined && this.availableProviders !== null && !this.availableProviders.has(provider);
  }

  /** Keeps the newer of the stored and the given document of a path, and publishes it. */
  remember(path: string, document: ReceiptSidecarWithWork): void {
    if (!this.inCurrentFolder(path)) return;
    const known = this.inventory.get(path);
    if (known && known.work.receiptId === document.work.receiptId &&
      known.work.metadataVersion > document.work.metadataVersion) {
      return;
    }
    const copy = copy_record_values(without_recognised_text(document));
    this.inventory.set(path, copy);
    this.publish(path, copy);
    this.report();
  }

  publish(path: string, document: ReceiptSidecarWithWork): void {
    if (!this.disposed) this.deps.publish(to_recent_photo_record(path, document));
  }

  /** Keeps a captured receipt's committed document while its recognition waits to be claimed. */
  keepSaved(path: string, document: ReceiptSidecarWithWork): void {
    if (document.work.captureStatus === 'ready' && document.work.ocr.status === 'pending') {
      this.saved.set(path, structuredClone(document));
    } else {
      this.saved.delete(path);
    }
  }

  /** The document kept for the path, given once; undefined when none is kept. */
  takeSaved(path: string): ReceiptSidecarWithWork | undefined {
    const document = this.saved.get(path);
    this.saved.delete(path);
    return document;
  }

  /** Forgets a path that left the current folder. */
  forget(path: string): void {
    this.saved.delete(path);
    this.inventory.delete(path);
    this.localFailures.delete(path);
    this.restoredPaths.delete(path);
  }

  counts(): OcrBacklogCounts {
    return this.tally.read(() => this.recount());
  }

  /** The bucket a path counts in: a local failure, else its "ready" record's OCR status. */
  private bucket_of(path: string): BacklogBucket | null {
    if (!this.inCurrentFolder(path)) return null;
    if (this.localFailures.has(path)) return 'failed';
    const work = this.inventory.get(path)?.work;
    if (!work || work.captureStatus !== 'ready') return null;
    const status = work.ocr.status;
    return status === 'failed' || status === 'pending' || status === 'running' ? status : null;
  }

  private recount(): OcrBacklogCounts {
    const counts: OcrBacklogCounts = { pending: 0, running: 0, failed: 0 };
    for (const path of new Set([...this.localFailures, ...this.inventory.keys()])) {
      const bucket = this.bucket_of(path);
      if (bucket) counts[bucket] += 1;
    }
    return counts;
  }

  /** Reports the backlog counts; a running restore reports only its own forced count. */
  report(forced = false): void {
    if (this.disposed || (this.restoring !== null && !forced)) return;
    this.deps.onStatus(this.counts());
  }
}

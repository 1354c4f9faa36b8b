// The OCR backlog counts, kept per change instead of recounted over the whole inventory at every
// report: each change of a path takes the path's bucket out before and puts it back after. A
// change that touches every path at once (a cleared collection, another folder) marks the counts
// stale, and the next reading recounts once.
import type { OcrBacklogCounts } from './pipeline_types';

export type BacklogBucket = keyof OcrBacklogCounts;

export class BacklogTally {
  private counts: OcrBacklogCounts = { pending: 0, running: 0, failed: 0 };
  private stale = true;

  constructor(private readonly bucketOf: (path: string) => BacklogBucket | null) {}

  before(path: string): void {
    if (this.stale) return;
    const bucket = this.bucketOf(path);
    if (bucket) this.counts[bucket] -= 1;
  }

  after(path: string): void {
    if (this.stale) return;
    const bucket = this.bucketOf(path);
    if (bucket) this.counts[bucket] += 1;
  }

  invalidate(): void {
    this.stale = true;
  }

  read(recount: () => OcrBacklogCounts): OcrBacklogCounts {
    if (this.stale) {
      this.counts = recount();
      this.stale = false;
    }
    return { ...this.counts };
  }
}

/** A map whose every change of a key is told to the tally. */
export class TalliedMap<V> extends Map<string, V> {
  constructor(private readonly tally: BacklogTally) {
    super();
  }

  override set(key: string, value: V): this {
    this.tally.before(key);
    super.set(key, value);
    this.tally.after(key);
    return this;
  }

  override delete(key: string): boolean {
    this.tally.before(key);
    const deleted = super.delete(key);
    this.tally.after(key);
    return deleted;
  }

  override clear(): void {
    super.clear();
    this.tally.invalidate();
  }
}

/** A set whose every change of a member is told to the tally. */
export class TalliedSet extends Set<string> {
  constructor(private readonly tally: BacklogTally) {
    super();
  }

  override add(value: string): this {
    this.tally.before(value);
    super.add(value);
    this.tally.after(value);
    return this;
  }

  override delete(value: string): boolean {
    this.tally.before(value);
    const deleted = super.delete(value);
    this.tally.after(value);
    return deleted;
  }

  override clear(): void {
    super.clear();
    this.tally.invalidate();
  }
}

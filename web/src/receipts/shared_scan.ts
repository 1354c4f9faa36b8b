// One reading of the save folder serves every stage of a start-up. While the scans are shared,
// a complete, consistent scan is kept and handed to the readers that follow; a sidecar written
// since is read again before it is handed on, and a write to a sidecar the scan did not list (a
// new receipt) drops the kept scan, so the next reader scans afresh. Writes are told by the
// metadata repositories when a commit begins and when it ends. A shared scan reads each sidecar
// once and keeps its document without the recognised text, so the readers that follow neither
// parse it again nor hold every sidecar's whole text at once.
import { make_app_error } from '../bridge/app_error';
import { forward_slashes } from './photo_names';
import { parse_receipt_sidecar, without_recognised_text } from './receipt_sidecar';
import { freeze_record_values } from './recent_photo_record';
import { SCAN_STOPPED_MESSAGE, type MetadataScan, type ReceiptSidecarEntry, type ScanEnd } from './metadata_scan';
import { utf8_byte_length } from './utf8_length';

export type ReadSidecarText = (path: string) => Promise<string | null>;
export type StartScan = (folder: string, isCurrent: () => boolean) => MetadataScan;

/** A scan being read or kept, with the sidecars written since it began. */
class ScanRecord {
  /** The entries in scan order, and the places of the sidecars gone since. */
  readonly entries: ReceiptSidecarEntry[] = [];
  readonly gone = new Set<number>();
  /** Where each listed sidecar stands in `entries`, once the scan completed. */
  listed: Map<string, number> | null = null;
  readonly written = new Set<string>();
  dropped = false;

  constructor(readonly folder: string) {}

  note(path: string): void {
    const key = forward_slashes(path);
    if (this.listed && !this.listed.has(key)) this.dropped = true;
    this.written.add(key);
  }

  complete(): boolean {
    this.listed = new Map();
    for (const [index, entry] of this.entries.entries()) this.listed.set(forward_slashes(entry.path), index);
    // a write noted while the scan ran may be of a sidecar the scan never listed
    for (const path of this.written) if (!this.listed.has(path)) return false;
    return true;
  }
}

const PAGE_ENTRIES = 64;

/**
 * The entry with its document read once, frozen, as every reader of the scan shares it; a sidecar
 * that does not read keeps its text for each reader to judge.
 */
function read_once(path: string, content: string): ReceiptSidecarEntry {
  const parsed = parse_receipt_sidecar(content);
  if (!parsed.ok) return { path, content };
  const document = freeze_record_values(without_recognised_text(parsed.value));
  return { path, content: '', document, contentBytes: utf8_byte_length(content) };
}

export class SharedScans {
  private holders = 0;
  private kept: ScanRecord | null = null;
  private readonly reading = new Set<ScanRecord>();

  constructor(private readonly readText: ReadSidecarText) {}

  /** Shares scans until the returned release is called (each hold is released once). */
  hold(): () => void {
    this.holders += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holders -= 1;
      if (this.holders === 0) this.kept = null;
    };
  }

  /** A sidecar commit begins or ends. */
  noteWrite(path: string): void {
    for (const record of this.reading) record.note(path);
    this.kept?.note(path);
    if (this.kept?.dropped) this.kept = null;
  }

  /** The kept scan of the folder when there is one, else a new scan through `start`. */
  async *pages(folder: string, isCurrent: () => boolean, start: StartScan): MetadataScan {
    if (this.holders > 0 && this.kept?.folder === folder) {
      const served = yield* this.serve(this.kept, isCurrent);
      if (served) return served;
    }
    if (this.holders === 0) return yield* start(folder, isCurrent);
    const record = new ScanRecord(folder);
    this.reading.add(record);
    try {
      const scan = start(folder, isCurrent);
      let step = await scan.next();
      while (!step.done) {
        const page = step.value.map((entry) => read_once(entry.path, entry.content));
        record.entries.push(...page);
        yield page;
        step = await scan.next();
      }
      if (step.value.consistent && !record.dropped && this.holders > 0 && record.complete()) this.kept = record;
      return step.value;
    } finally {
      this.reading.delete(record);
    }
  }

  /**
   * The kept pages, with the written sidecars read again first; null (nothing yielded) when a
   * read fails or the scan was dropped meanwhile, so the caller scans afresh.
   */
  private async *serve(record: ScanRecord, isCurrent: () => boolean): AsyncGenerator<ReceiptSidecarEntry[], ScanEnd | null, void> {
    const check = () => {
      if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', SCAN_STOPPED_MESSAGE);
    };
    check();
    while (record.written.size > 0) {
      const written = [...record.written];
      record.written.clear();
      for (const path of written) {
        let text: string | null;
        try {
          text = await this.readText(path);
        } catch {
          if (this.kept === record) this.kept = null;
          return null;
        }
        check();
        const index = record.listed?.get(path);
        if (record.dropped || this.kept !== record || index === undefined) return null;
        if (text === null) {
          record.gone.add(index);
        } else {
          record.gone.delete(index);
          record.entries[index] = read_once(record.entries[index]!.path, text);
        }
      }
    }
    let page: ReceiptSidecarEntry[] = [];
    for (const [index, entry] of record.entries.entries()) {
      if (record.gone.has(index)) continue;
      page.push(entry);
      if (page.length < PAGE_ENTRIES) continue;
      check();
      yield page;
      page = [];
    }
    check();
    if (page.length > 0) yield page;
    check();
    return { authoritative: false, consistent: true };
  }
}

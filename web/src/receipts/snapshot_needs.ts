// Which processing copies a receipt still needs. A copy is kept while recognition may still read
// it or an upload may still send it. An upload that may already have reached the service keeps
// its copy until the outcome is settled: the service knows a photo by the copy's name, so a retry
// from a new copy could store (and charge) it twice. Everything else can be made again from the
// photo when it is needed later.
import type { ReceiptSidecar } from './receipt_sidecar';
import { attempt_may_have_arrived, retired_outcome_open, type ReceiptWorkRecord, type UploadStatus, type WorkReference } from './work_record';

// Statuses whose next step is an upload of this very copy, or whose outcome is still open.
const UPLOAD_STILL_NEEDS: ReadonlySet<UploadStatus> = new Set(['pending', 'uploading', 'retry_wait', 'outcome_unknown']);

/** Whether the work record's own copy must stay. */
export function work_needs_snapshot(work: ReceiptWorkRecord): boolean {
  if (work.captureStatus !== 'ready') return true;
  const { ocr, upload } = work;
  if (ocr.status === 'pending' || ocr.status === 'running') return true;
  if (UPLOAD_STILL_NEEDS.has(upload.status)) return true;
  if (attempt_may_have_arrived(upload)) return true;
  // Recognised but not yet given its upload policy: the upload queue decides next.
  return upload.status === 'disabled' && ocr.status === 'succeeded';
}

/** Whether a listed receipt holds a copy that nothing needs any more. */
export function holds_unneeded_snapshot(record: { work: ReceiptWorkRecord }): boolean {
  return record.work.snapshotPath !== null && !work_needs_snapshot(record.work);
}

/** Every copy a document names, as the reference audit reads them. */
export function snapshot_references(document: ReceiptSidecar): string[] {
  const paths: string[] = [];
  const snapshotPath = document.work?.snapshotPath;
  if (typeof snapshotPath === 'string') paths.push(snapshotPath);
  const retired = document['retiredSnapshots'];
  if (Array.isArray(retired)) for (const path of retired) if (typeof path === 'string') paths.push(path);
  for (const entry of document.retiredUploads ?? []) if (typeof entry.snapshotPath === 'string') paths.push(entry.snapshotPath);
  return paths;
}

export interface FreedSnapshots {
  document: ReceiptSidecar;
  /** Copies the new document no longer names, each once. */
  freed: string[];
}

/**
 * The document without the references nothing needs: the work record's copy when it is not
 * needed, every copy of an earlier revision, and the copy of every settled retired upload.
 * Retired uploads with an open outcome keep theirs.
 */
export function without_unneeded_snapshots(document: ReceiptSidecar): FreedSnapshots {
  const work = document.work;
  const retired = document['retiredSnapshots'];
  const next: ReceiptSidecar = {
    ...document,
    ...(work && work.snapshotPath !== null && !work_needs_snapshot(work) ? { work: { ...work, snapshotPath: null } } : {}),
    ...(Array.isArray(retired) && retired.length > 0 ? { retiredSnapshots: [] } : {}),
    ...(document.retiredUploads ? {
      retiredUploads: document.retiredUploads.map((entry: WorkReference) =>
        entry.snapshotPath !== null && !retired_outcome_open(entry) ? { ...entry, snapshotPath: null } : entry),
    } : {}),
  };
  const kept = new Set(snapshot_references(next));
  const freed = [...new Set(snapshot_references(document))].filter((path) => !kept.has(path));
  return { document: next, freed };
}

// What a drawing of the recent list was made from: an equal signature means an equal drawing,
// so the list keeps its nodes and scroll position.
import { local_date_text } from '../platform/local_date';
import type { RecentListView } from './recent_list_types';

export function recent_list_signature(view: RecentListView, now: number): string {
  return JSON.stringify([
    local_date_text(now), view.filter, view.limit, view.filteredCount, view.currentBatchName, view.uploadEnabled,
    view.minVisibleCharsThreshold, view.canUpload, view.canReveal, view.loggedIn,
    view.highlight ? [view.highlight.receiptPath, view.highlight.nonce] : null,
    view.records.map((record) => [
      record.absolutePath, record.fileName, record.capturedAt, record.invoiceNumber, record.invoicePeriod,
      record.invoiceDate, record.ocrCompleted, record.category, record.batchName, record.batchId, record.uploadStatus,
      record.uploadedAt, record.work.captureStatus, record.work.upload.nextAttemptAt,
      // What the row and its bound preview also read: the recognition state and the item key.
      record.work.ocr.status, record.work.upload.status, record.work.receiptId, record.work.contentRevision,
    ]),
  ]);
}

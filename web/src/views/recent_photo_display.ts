// How one recent photo reads in the views: its display category, its item key (what must change
// for an open preview to be stale) and its recognition state text.
import type { RecentPhotoCategory, RecentPhotoRecord } from '../receipts/recent_photo_record';

const categories: readonly string[] = ['valid', 'duplicate', 'suspect', 'garbage'];

export function display_category(record: RecentPhotoRecord): RecentPhotoCategory | null {
  if (record.work.upload.status === 'duplicate_held' || record.uploadStatus === 'duplicate_held') return 'duplicate';
  if (record.category !== null && categories.includes(record.category)) return record.category;
  if (record.ocrCompleted) return record.invoiceNumber ? 'valid' : 'suspect';
  return null;
}

export function recent_photo_item_key(record: RecentPhotoRecord): string {
  return [record.absolutePath, record.capturedAt, record.work.receiptId, record.work.contentRevision,
    record.work.captureStatus].join(':');
}

export function recognition_state_text(record: RecentPhotoRecord): string {
  if (record.work.captureStatus === 'incomplete') return '未完成儲存';
  switch (record.work.ocr.status) {
    case 'running': return '辨識中';
    case 'pending': return '待辨識';
    case 'failed': return '辨識失敗';
    default: return record.ocrCompleted ? '未上傳' : '未辨識';
  }
}

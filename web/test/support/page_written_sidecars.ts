// Sidecar documents as the interface's own writers form them, with every member they write: the
// first and second commit of a capture and of a re-cut, a retired upload with its context, and
// the mark of an incomplete capture that found another program's photo at its name.
import {
  first_commit_document, FOREIGN_PHOTO_CODE, type PersistRequest,
} from '../../src/receipts/receipt_persistence';
import type { ReceiptSidecar } from '../../src/receipts/receipt_sidecar';
import { build_sidecar_fields } from '../../src/receipts/sidecar_fields';
import { create_work_record, write_work_record, type ReceiptWorkRecord } from '../../src/receipts/work_record';

const RECUT: PersistRequest = {
  kind: 'overwrite', photoPath: '/p/a.jpg', cropped: { bytes: new Uint8Array(1), mimeType: 'image/jpeg', width: 1, height: 1 },
  original: null, capturedAt: 0, geometry: { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 0 },
  options: {}, sourceDimensions: 'stored',
};

function ready(snapshotPath: string | null): ReceiptWorkRecord {
  const base = create_work_record('r-1', 'windows-media-ocr');
  return write_work_record({
    ...base, metadataVersion: 2, captureStatus: 'ready', snapshotPath, ocr: { ...base.ocr, status: 'succeeded', attempts: 1 },
    upload: {
      ...base.upload, status: 'retry_wait', attempts: 1, nextAttemptAt: 1_767_000_000_000, operationId: 'r-1:1',
      lastErrorCode: 'UPLOAD_RETRYABLE', manualRequested: true,
      requestContext: { baseUrl: 'https://u.example', batchNo: 'B1', realtime: { autoRecognition: 'realtime', acceptedPriceVersion: 'v3' } },
    },
  });
}

/** The second commit's members over a ready work record, as persist_receipt writes them. */
function captured(work: ReceiptWorkRecord): ReceiptSidecar {
  const fields = build_sidecar_fields({
    capturedAt: Date.UTC(2026, 0, 2, 3, 4, 5),
    geometry: {
      bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.7 }, confidence: 0.9, approximate: false,
      corners: [{ x: 0.1, y: 0.1 }, { x: 0.6, y: 0.1 }, { x: 0.6, y: 0.8 }, { x: 0.1, y: 0.8 }],
    },
    ocr: { text: '統一發票 AB-12345678 113年01-02月 2024-01-15 總計 100 元', confidence: 0.9, provider: 'windows-media-ocr', elapsedMs: 40, errorCode: 'NONE' },
    sourceDimensions: { width: 1280, height: 960 },
    invoiceFields: null,
    batchName: 'BATCH_20260102',
    minVisibleChars: 12,
  });
  return { ...fields, work, uploadStatus: null, uploadedAt: null, uploadAttempts: 0 } as ReceiptSidecar;
}

/** Named documents over the copies of receipt "r-1", revisions 1 and 2, as the store named them. */
export function page_written_sidecars(copies: { first: string; second: string }): [name: string, document: ReceiptSidecar][] {
  const first = captured(ready(copies.first));
  const recut = first_commit_document(first, RECUT, '/p/a.jpg.json', { randomUuid: () => 'r-2' } as never);
  const recutDone = { ...captured(write_work_record({ ...recut.work!, captureStatus: 'ready', snapshotPath: copies.second })),
    retiredSnapshots: recut['retiredSnapshots'], retiredUploads: recut.retiredUploads } as ReceiptSidecar;
  const incomplete = create_work_record('r-3', 'none');
  const foreign = { work: write_work_record({ ...incomplete, upload: { ...incomplete.upload, lastErrorCode: FOREIGN_PHOTO_CODE } }) };
  return [
    ['a captured receipt', first],
    ['a receipt whose recognition failed (no category)', { ...first, category: null }],
    ['the first commit of a re-cut over an upload that may have arrived', recut],
    ['the second commit of that re-cut', recutDone],
    ['an incomplete capture marked as finding another program\'s photo', foreign],
  ];
}

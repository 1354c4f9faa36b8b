import { describe, expect, it } from 'vitest';
import type { ReceiptSidecar } from '../../../src/receipts/receipt_sidecar';
import {
  holds_unneeded_snapshot, snapshot_references, without_unneeded_snapshots, work_needs_snapshot,
} from '../../../src/receipts/snapshot_needs';
import {
  create_work_record, type OcrStatus, type ReceiptWorkRecord, type UploadState, type UploadStatus, type WorkReference,
} from '../../../src/receipts/work_record';

const CONTEXT = { baseUrl: 'https://u.example', batchNo: 'B1', realtime: null };

function work(ocr: OcrStatus, upload: UploadStatus, extra: Partial<UploadState> = {}, captureStatus: 'ready' | 'incomplete' = 'ready'):
ReceiptWorkRecord {
  const base = create_work_record('r-1', 'windows-media-ocr');
  return { ...base, captureStatus, snapshotPath: '/w/snapshot-r-1-1-a.jpg', ocr: { ...base.ocr, status: ocr },
    upload: { ...base.upload, status: upload, ...extra } };
}

function retired(status: UploadStatus, snapshotPath: string | null): WorkReference {
  return { receiptId: 'r-1', contentRevision: 1, snapshotPath, upload: { ...create_work_record('r-1', 'none').upload, status } };
}

describe('which copies a receipt still needs', () => {
  it.each([
    ['an unfinished capture', work('succeeded', 'uploaded', {}, 'incomplete'), true],
    ['recognition waiting', work('pending', 'disabled'), true],
    ['recognition running', work('running', 'disabled'), true],
    ['recognised, upload policy not yet applied', work('succeeded', 'disabled'), true],
    ['upload pending', work('succeeded', 'pending'), true],
    ['upload running', work('succeeded', 'uploading', { requestContext: CONTEXT }), true],
    ['upload waiting to retry', work('succeeded', 'retry_wait'), true],
    ['upload outcome unknown', work('succeeded', 'outcome_unknown', { requestContext: CONTEXT }), true],
    ['paused after an attempt that may have arrived', work('succeeded', 'paused', { requestContext: CONTEXT, pauseReason: 'logout' }), true],
    ['ignored after an attempt that may have arrived', work('succeeded', 'ignored', { requestContext: CONTEXT }), true],
    ['uploaded', work('succeeded', 'uploaded', { requestContext: CONTEXT }), false],
    ['uploads off: waiting for a confirmation', work('succeeded', 'awaiting_confirmation'), false],
    ['recognition off', work('disabled', 'disabled'), false],
    ['recognition failed', work('failed', 'disabled'), false],
    ['upload failed for sure', work('succeeded', 'failed'), false],
    ['held as a duplicate', work('succeeded', 'duplicate_held'), false],
    ['ignored', work('succeeded', 'ignored'), false],
    ['paused with nothing sent', work('succeeded', 'paused'), false],
  ])('%s', (_name, record, needed) => {
    expect(work_needs_snapshot(record)).toBe(needed);
    expect(holds_unneeded_snapshot({ work: record })).toBe(!needed);
    expect(holds_unneeded_snapshot({ work: { ...record, snapshotPath: null } })).toBe(false);
  });
});

describe('a document without the copies nothing needs', () => {
  it('drops the work copy, earlier revisions and settled retired uploads; an open retired upload keeps its own', () => {
    const document: ReceiptSidecar = {
      work: work('succeeded', 'uploaded'),
      retiredSnapshots: ['/w/old-1.jpg', '/w/old-2.jpg'],
      retiredUploads: [retired('outcome_unknown', '/w/old-2.jpg'), retired('uploaded', '/w/old-1.jpg'), retired('failed', null)],
      timestamp: 't',
    };
    const { document: next, freed } = without_unneeded_snapshots(document);
    expect(freed).toEqual(['/w/snapshot-r-1-1-a.jpg', '/w/old-1.jpg']);
    expect(snapshot_references(next)).toEqual(['/w/old-2.jpg']);
    expect(next).toMatchObject({ timestamp: 't', retiredSnapshots: [], work: { snapshotPath: null, upload: { status: 'uploaded' } } });
    expect(next.retiredUploads!.map((entry) => [entry.upload.status, entry.snapshotPath]))
      .toEqual([['outcome_unknown', '/w/old-2.jpg'], ['uploaded', null], ['failed', null]]);
  });

  it('frees nothing and keeps the document as it is while the copy is needed', () => {
    const document: ReceiptSidecar = { work: work('pending', 'disabled'), retiredSnapshots: [] };
    expect(without_unneeded_snapshots(document)).toEqual({ document, freed: [] });
  });
});

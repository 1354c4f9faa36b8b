// Sidecar documents for the tests of the interface's sidecar rules and of their agreement with
// the native validator: a valid document and single changes to it that are accepted or refused.
import { create_work_record, type ReceiptWorkRecord } from '../../src/receipts/work_record';

export type SidecarChange = [name: string, path: string, value: unknown];

export function record(version = 1): ReceiptWorkRecord {
  return { ...create_work_record('r-1', 'paddleocr'), metadataVersion: version };
}

export function retired(): Record<string, unknown> {
  return { receiptId: 'r-1', contentRevision: 1, snapshotPath: null, upload: create_work_record('r-1', 'none').upload };
}

/** A valid document with one value replaced (or removed, for undefined) at a dotted path. */
export function document_with(path: string, value: unknown): Record<string, unknown> {
  const document: Record<string, unknown> = {
    work: record(), retiredUploads: [retired()], timestamp: '2026-01-02T03:04:05.000Z',
  };
  const keys = path.split('.');
  let target = document as Record<string, unknown>;
  for (const key of keys.slice(0, -1)) target = target[key] as Record<string, unknown>;
  const last = keys[keys.length - 1]!;
  if (value === undefined) delete target[last];
  else target[last] = value;
  return document;
}

export const context = { baseUrl: 'https://u.example', batchNo: 'B1', realtime: null };
export const realtime = { autoRecognition: 'realtime', acceptedPriceVersion: 'v3' };


/** Single changes that leave the document acceptable. */
export const AcceptedSidecarChanges: SidecarChange[] = [
  ['a full document', 'timestamp', '2026-01-02T03:04:05.000Z'],
  ['no work record (a sidecar from before work records)', 'work', undefined],
  ['no retired uploads', 'retiredUploads', undefined],
  ['an upload without a request context', 'work.upload.requestContext', undefined],
  ['a request context without realtime options', 'work.upload.requestContext', context],
  ['a request context with realtime options', 'work.upload.requestContext', { ...context, realtime }],
  ['a logout pause', 'work.upload.pauseReason', 'logout'],
  ['a manual request', 'work.upload.manualRequested', false],
  ['times as numbers', 'work.upload.nextAttemptAt', 1_700_000_000_000],
  ['a retired upload with a context', 'retiredUploads', [{ ...retired(), context: { batchName: 'B' } }]],
  ['a retired upload with a snapshot path', 'retiredUploads', [{ ...retired(), snapshotPath: '/w/s.jpg' }]],
  ['unknown keys (they are the readers\' matter)', 'work.extra', 1],
  ['the largest safe version', 'work.metadataVersion', Number.MAX_SAFE_INTEGER],
];

/** Single changes that make the document unacceptable. */
export const RefusedSidecarChanges: SidecarChange[] = [
  ['work null', 'work', null],
  ['work an array', 'work', []],
  ['schema version 1', 'work.schemaVersion', 1],
  ['metadata version 0', 'work.metadataVersion', 0],
  ['metadata version 1.5', 'work.metadataVersion', 1.5],
  ['metadata version past 2^53 - 1', 'work.metadataVersion', 2 ** 53],
  ['metadata version as text', 'work.metadataVersion', '1'],
  ['an empty receipt id', 'work.receiptId', ''],
  ['a receipt id that is no text', 'work.receiptId', 7],
  ['content revision 0', 'work.contentRevision', 0],
  ['an unknown capture status', 'work.captureStatus', 'done'],
  ['no snapshot path key', 'work.snapshotPath', undefined],
  ['a snapshot path that is no text', 'work.snapshotPath', 3],
  ['no OCR state', 'work.ocr', undefined],
  ['an unknown OCR status', 'work.ocr.status', 'queued'],
  ['an unknown OCR provider', 'work.ocr.provider', 'tesseract'],
  ['negative OCR attempts', 'work.ocr.attempts', -1],
  ['OCR attempts past 2^53 - 1', 'work.ocr.attempts', 2 ** 53],
  ['an OCR error that is no text', 'work.ocr.lastErrorCode', 5],
  ['no OCR error key', 'work.ocr.lastErrorCode', undefined],
  ['no upload state', 'work.upload', undefined],
  ['an unknown upload status', 'work.upload.status', 'queued'],
  ['fractional upload attempts', 'work.upload.attempts', 0.5],
  ['a manual request that is no boolean', 'work.upload.manualRequested', 'true'],
  ['another pause reason', 'work.upload.pauseReason', 'network'],
  ['a null pause reason', 'work.upload.pauseReason', null],
  ['an operation id that is no text', 'work.upload.operationId', 1],
  ['no operation id key', 'work.upload.operationId', undefined],
  ['a negative upload time', 'work.upload.uploadedAt', -1],
  ['an upload time as text', 'work.upload.uploadedAt', '2026-01-01'],
  ['no next-attempt key', 'work.upload.nextAttemptAt', undefined],
  ['a request context without realtime key', 'work.upload.requestContext', { baseUrl: 'u', batchNo: 'b' }],
  ['a request context with a numeric batch', 'work.upload.requestContext', { ...context, batchNo: 1 }],
  ['realtime options of another mode', 'work.upload.requestContext', { ...context, realtime: { ...realtime, autoRecognition: 'batch' } }],
  ['realtime options with a blank price version', 'work.upload.requestContext', { ...context, realtime: { ...realtime, acceptedPriceVersion: ' ' } }],
  ['a null request context', 'work.upload.requestContext', null],
  ['retired uploads that are no array', 'retiredUploads', {}],
  ['a retired upload with a bad receipt id', 'retiredUploads', [{ ...retired(), receiptId: 'a b' }]],
  ['a retired upload at revision 0', 'retiredUploads', [{ ...retired(), contentRevision: 0 }]],
  ['a retired upload without its snapshot path key', 'retiredUploads', [{ ...retired(), snapshotPath: undefined }]],
  ['a retired upload with an invalid upload', 'retiredUploads', [{ ...retired(), upload: { status: 'x' } }]],
  ['a retired upload with a context that is no object', 'retiredUploads', [{ ...retired(), context: 'B' }]],
  ['a retired upload that is no object', 'retiredUploads', [null]],
];

/** Texts that are no sidecar at all. */
export const RefusedSidecarTexts: [name: string, text: string][] = [
  ['text that is not JSON', '{"work":'],
  ['an array', '[]'],
  ['null', 'null'],
  ['a number', '3'],
  ['deep nesting beyond the engine', '['.repeat(200_000) + ']'.repeat(200_000)],
];

/**
 * Single changes the interface's own check takes but the native commit refuses: its reference
 * audit reads only the members and shapes the format knows (at the top level as in every record)
 * and copies inside the processing-image store, so that no commit turns a folder opaque to it.
 */
export const OutsideFormatChanges: SidecarChange[] = [
  ['an unknown top-level key', 'extra', 1],
  ['an unknown top-level mark set to true', 'foreignPhoto', true],
  ['an unknown key in the work record', 'work.extra', 1],
  ['an unknown key in the upload state', 'work.upload.extra', null],
  ['an unknown key in a retired upload\'s context', 'retiredUploads', [{ ...retired(), context: { batch: 'B' } }]],
  ['a known top-level text key holding a number', 'batchName', 7],
  ['a known top-level number key holding text', 'characterCount', '7'],
  ['a geometry with an unknown key', 'geometry', { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1, label: 'x' }],
  ['source dimensions with a third key', 'sourceDimensions', { width: 1, height: 2, depth: 3 }],
  ['a retired upload with a copy outside the store', 'retiredUploads', [{ ...retired(), snapshotPath: '/w/s.jpg' }]],
];

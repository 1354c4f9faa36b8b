import { describe, expect, it } from 'vitest';
import { legacy_receipt_id } from '../../../src/receipts/legacy_receipt_id';
import {
  check_commit_sidecar, parse_receipt_sidecar, SIDECAR_CORRUPT_MESSAGE, type ReceiptSidecarWithWork,
} from '../../../src/receipts/receipt_sidecar';
import { to_recent_photo_record } from '../../../src/receipts/recent_photo_record';
import {
  check_work_token, create_work_record, same_work_token, write_work_record, type ReceiptWorkRecord,
} from '../../../src/receipts/work_record';
import {
  AcceptedSidecarChanges, context, document_with, record, RefusedSidecarChanges, RefusedSidecarTexts,
} from '../../support/sidecar_cases';

const corrupt = { ok: false, error: { code: 'METADATA_CORRUPT', message: SIDECAR_CORRUPT_MESSAGE } };

describe('create_work_record', () => {
  it('writes the keys in order, with a pending OCR unless the provider is none', () => {
    const created = create_work_record('abc', 'paddleocr');
    expect(Object.keys(created)).toEqual(
      ['schemaVersion', 'metadataVersion', 'receiptId', 'contentRevision', 'captureStatus', 'snapshotPath', 'ocr', 'upload']);
    expect(created).toMatchObject({ schemaVersion: 2, metadataVersion: 1, contentRevision: 1, captureStatus: 'ready', snapshotPath: null });
    expect(created.ocr).toEqual({ status: 'pending', provider: 'paddleocr', attempts: 0, lastErrorCode: null });
    expect(created.upload).toEqual(
      { status: 'disabled', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null });
    expect(create_work_record('abc', 'none').ocr.status).toBe('disabled');
  });

  it('writes optional upload keys after the fixed ones, and copies', () => {
    const source = record();
    source.upload = { requestContext: { ...context }, pauseReason: 'logout', ...source.upload, manualRequested: true };
    const written = write_work_record(source);
    expect(Object.keys(written.upload)).toEqual(['status', 'attempts', 'nextAttemptAt', 'operationId', 'uploadedAt',
      'lastErrorCode', 'manualRequested', 'pauseReason', 'requestContext']);
    expect(written.upload.requestContext).not.toBe(source.upload.requestContext);
    expect(written).toEqual(source);
  });
});

describe('work tokens', () => {
  it.each([
    ['r-1', 1, true],
    ['A_z-09', Number.MAX_SAFE_INTEGER, true],
    ['x'.repeat(160), 1, true],
    ['x'.repeat(161), 1, false],
    ['', 1, false],
    ['a b', 1, false],
    ['a/b', 1, false],
    ['r', 0, false],
    ['r', 1.5, false],
    ['r', Number.MAX_SAFE_INTEGER + 1, false],
    ['r', Number.NaN, false],
  ])('%s revision %s: %s', (receiptId, contentRevision, valid) => {
    const checked = check_work_token({ receiptId, contentRevision });
    expect(checked).toEqual(valid
      ? { ok: true, value: { receiptId, contentRevision } }
      : { ok: false, error: { code: 'INVALID_ARGUMENT', message: '收據版本識別無效' } });
  });

  it('are the same when both fields are', () => {
    expect(same_work_token({ receiptId: 'a', contentRevision: 2 }, { ...record(4), receiptId: 'a', contentRevision: 2 })).toBe(true);
    expect(same_work_token({ receiptId: 'a', contentRevision: 2 }, { receiptId: 'a', contentRevision: 3 })).toBe(false);
  });
});

describe('parse_receipt_sidecar', () => {
  it.each(AcceptedSidecarChanges)('accepts %s', (_name, path, value) => {
    const document = document_with(path, value);
    expect(parse_receipt_sidecar(JSON.stringify(document))).toEqual({ ok: true, value: document });
  });

  it.each(RefusedSidecarTexts)('refuses %s', (_name, text) => {
    expect(parse_receipt_sidecar(text)).toEqual(corrupt);
  });

  it.each(RefusedSidecarChanges)('refuses %s', (_name, path, value) => {
    expect(parse_receipt_sidecar(JSON.stringify(document_with(path, value)))).toEqual(corrupt);
  });

  it('takes the later value of a repeated key, as the native validator does', () => {
    const text = JSON.stringify({ work: record() }).replace('"schemaVersion":2', '"schemaVersion":1,"schemaVersion":2');
    expect(parse_receipt_sidecar(text).ok).toBe(true);
  });
});

describe('commit check', () => {
  it.each([
    [3, 2, true],
    [3, 1, false],
    [1, null, true],
    [2, null, false],
    [1, 0, true],
    [1, -1, false],
    [2, 1.5, false],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER - 1, true],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, false],
  ])('version %s after expected %s: %s', (version, expected, valid) => {
    const text = JSON.stringify({ work: record(version) });
    const checked = check_commit_sidecar(text, expected);
    expect(checked.ok ? checked.value.work.metadataVersion : checked).toEqual(valid ? version : corrupt);
  });

  it('needs a work record and a valid document', () => {
    expect(check_commit_sidecar('{}', null)).toEqual(corrupt);
    expect(check_commit_sidecar(JSON.stringify(document_with('work.ocr.status', 'x')), null)).toEqual(corrupt);
  });
});

describe('legacy_receipt_id', () => {
  // 64-bit FNV-1a written the long way, to check the two-half arithmetic.
  function reference(path: string): string {
    let hash = 14695981039346656037n;
    for (const byte of new TextEncoder().encode(path.replace(/\\/g, '/').replace(/\/+/g, '/'))) {
      hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 1099511628211n);
    }
    return 'legacy-' + hash.toString(16).padStart(16, '0');
  }

  it.each([
    ['', 'legacy-cbf29ce484222325'],
    ['a', 'legacy-af63dc4c8601ec8c'],
    ['foobar', 'legacy-85944171f73967e8'],
  ])('hashes %j as published FNV-1a', (path, expected) => {
    expect(legacy_receipt_id(path)).toBe(expected);
  });

  it.each([
    '/home/u/Pictures/Kestrova/IMG_20260102_030405.jpg.json',
    '/相片/收據 ①/2026年.jpg.json',
    '\u{1F9FE}/\uD800lonely.jpg.json',
    'x'.repeat(5000),
  ])('matches the reference for %j', (path) => {
    expect(legacy_receipt_id(path)).toBe(reference(path));
  });

  it('gives the same identity for back slashes and doubled separators', () => {
    expect(legacy_receipt_id('C:\\Users\\u\\\\Pictures\\a.jpg.json')).toBe(legacy_receipt_id('C:/Users/u/Pictures/a.jpg.json'));
    expect(legacy_receipt_id('//d///a.jpg.json')).toBe(legacy_receipt_id('/d/a.jpg.json'));
    expect(legacy_receipt_id('/d/a.jpg.json')).toMatch(/^legacy-[0-9a-f]{16}$/);
  });
});

describe('to_recent_photo_record', () => {
  function list_record(fields: Record<string, unknown>, work: ReceiptWorkRecord = record(), path = '/p/IMG_1.jpg.json') {
    return to_recent_photo_record(path, { ...fields, work } as ReceiptSidecarWithWork);
  }

  it('projects a complete document', () => {
    const work = record(3);
    work.ocr.status = 'succeeded';
    work.upload = { ...work.upload, status: 'uploaded', attempts: 2, uploadedAt: Date.UTC(2026, 0, 2) };
    expect(list_record({
      timestamp: '2026-01-02T03:04:05.000Z', batchId: 'B', batchName: 'B', category: 'valid', characterCount: 42,
      invoiceNumber: 'AB-12345678', invoicePeriod: '115年01-02月', invoiceDate: '2026-01-02',
    }, work)).toEqual({
      absolutePath: '/p/IMG_1.jpg', fileName: 'IMG_1.jpg', overwritten: false, capturedAt: Date.UTC(2026, 0, 2, 3, 4, 5),
      batchId: 'B', batchName: 'B', category: 'valid', characterCount: 42,
      invoiceNumber: 'AB-12345678', invoicePeriod: '115年01-02月', invoiceDate: '2026-01-02',
      ocrCompleted: true, work, uploadStatus: 'uploaded', uploadAttempts: 2, uploadedAt: '2026-01-02T00:00:00.000Z',
    });
  });

  it.each([
    ['a timestamp that is no date', { timestamp: 'yesterday' }, { capturedAt: 0 }],
    ['a timestamp before the epoch', { timestamp: '1960-01-01T00:00:00Z' }, { capturedAt: 0 }],
    ['a numeric timestamp', { timestamp: 5 }, { capturedAt: 0 }],
    ['fields of other kinds', { batchId: 1, invoiceNumber: false, characterCount: '9', category: 'great' },
      { batchId: null, invoiceNumber: null, characterCount: 0, category: null }],
    ['the category duplicate', { category: 'duplicate' }, { category: 'duplicate' }],
  ])('reads %s as empty', (_name, fields, expected) => {
    expect(list_record(fields)).toMatchObject(expected);
  });

  it('shows a disabled upload as none and hands out a copy of the work record', () => {
    const work = record();
    const listed = list_record({}, work);
    expect([listed.uploadStatus, listed.uploadedAt, listed.ocrCompleted]).toEqual([null, null, false]);
    expect(listed.work).toEqual(work);
    expect(listed.work).not.toBe(work);
    expect(listed.work.upload).not.toBe(work.upload);
  });

  it('gives no upload time for a time past the calendar instead of failing', () => {
    const work = record();
    work.upload.uploadedAt = 1e300;
    expect(list_record({}, work).uploadedAt).toBeNull();
  });

  it('names the file after either separator', () => {
    expect(list_record({}, record(), 'C:\\p\\q/IMG_2.jpg.json').fileName).toBe('IMG_2.jpg');
    expect(list_record({}, record(), 'C:\\p\\IMG_3.jpg.json').fileName).toBe('IMG_3.jpg');
  });
});

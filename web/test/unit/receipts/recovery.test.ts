import { describe, expect, it } from 'vitest';
import type { LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import { build_legacy_work_record } from '../../../src/receipts/legacy_migration';
import { ReceiptRecovery } from '../../../src/receipts/receipt_recovery';
import { legacy_receipt_id } from '../../../src/receipts/legacy_receipt_id';
import type { ReceiptSidecar } from '../../../src/receipts/receipt_sidecar';
import type { PhotoStorage } from '../../../src/receipts/photo_storage';
import { CROP, fake_storage, FOLDER, jpeg } from '../../support/storage_harness';

const settings = { receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' as const };
const SUPPORTED = ['windows-media-ocr', 'windows-media-ocr-english', 'none'];
const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();
const TIME = '2025-01-02T03:04:05.000Z';
const GEOMETRY = { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, confidence: 0.8 };

function recovery(storage: PhotoStorage) {
  const logged: LogEventInput[] = [];
  const recovery = new ReceiptRecovery({ storage, log: (event) => logged.push(event), yieldToEventLoop: async () => {} });
  const run = (isCurrent = () => true) => recovery.recover(FOLDER, settings, SUPPORTED, isCurrent);
  return { run, logged };
}

const path = (name: string) => `${FOLDER}/${name}`;

describe('build_legacy_work_record', () => {
  const build = (document: ReceiptSidecar, supported: string[] | null = SUPPORTED, given = settings) =>
    build_legacy_work_record(path('a.jpg.json'), document, given, supported);

  it.each([
    ['a recognised receipt', { ocrText: '發票', ocrProvider: 'windows-media-ocr' }, { status: 'succeeded', provider: 'windows-media-ocr', lastErrorCode: null }],
    ['a receipt with a category only', { category: 'garbage', ocrProvider: 'paddleocr' }, { status: 'succeeded', provider: 'paddleocr' }],
    ['recognition switched off', { ocrProvider: 'disabled' }, { status: 'disabled' }],
    ['a provider that no longer runs', { ocrProvider: 'queued', geometry: GEOMETRY }, { status: 'pending', provider: 'windows-media-ocr' }],
    ['a result of an unknown engine', { ocrText: 'x', ocrProvider: 'cloud' }, { status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' }],
    ['a queued receipt without usable geometry', { ocrProvider: 'queued', geometry: { bounds: { x: 0, y: 0, width: 0, height: 1 } } },
      { status: 'failed', lastErrorCode: 'METADATA_CORRUPT' }],
  ])('OCR of %s', (_name, document, ocr) => {
    const built = build(document);
    expect(built.ok && built.value.ocr).toMatchObject(ocr);
  });

  it('fails OCR queued for a provider the installation no longer offers', () => {
    const built = build({ ocrProvider: 'queued', geometry: GEOMETRY }, ['windows-media-ocr-english', 'none'], settings);
    expect(built.ok && built.value.ocr).toMatchObject({ status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' });
    const unknownList = build({ ocrProvider: 'queued', geometry: GEOMETRY }, null);
    expect(unknownList.ok && unknownList.value.ocr.status).toBe('pending');
    const off = build({ ocrProvider: 'queued' }, SUPPORTED, { receiptOcrEnabled: false, ocrProvider: 'windows-media-ocr' });
    expect(off.ok && off.value.ocr).toMatchObject({ status: 'disabled', provider: 'none' });
  });

  const id = legacy_receipt_id(path('a.jpg.json'));
  it.each([
    ['"uploading"', { uploadStatus: 'uploading', uploadAttempts: 2 },
      { status: 'outcome_unknown', lastErrorCode: 'UPLOAD_INTERRUPTED', attempts: 2, operationId: `${id}:1` }],
    ['"pending" without a result', { uploadStatus: 'pending' }, { status: 'awaiting_confirmation', operationId: `${id}:1` }],
    ['"pending" with a result', { uploadStatus: 'pending', ocrText: 'x', ocrProvider: 'paddleocr' }, { status: 'pending' }],
    ['"uploaded"', { uploadStatus: 'uploaded', uploadedAt: TIME }, { status: 'uploaded', uploadedAt: Date.parse(TIME) }],
    ['"retry_wait" with a result', { uploadStatus: 'retry_wait', nextAttemptAt: 5, ocrText: 'x', ocrProvider: 'paddleocr' },
      { status: 'retry_wait', nextAttemptAt: 5 }],
    ['none', {}, { status: 'disabled', operationId: null, attempts: 0 }],
  ])('upload of %s', (_name, document, upload) => {
    const built = build(document);
    expect(built.ok && built.value.upload).toMatchObject(upload);
  });

  it.each([
    [{ uploadStatus: 'sent' }, '上傳狀態無法確認'],
    [{ uploadStatus: 'pending', uploadAttempts: -1 }, '上傳次數無法確認'],
    [{ uploadStatus: 'pending', uploadAttempts: 1.5 }, '上傳次數無法確認'],
    [{ uploadStatus: 'uploaded', uploadedAt: 'yesterday' }, '上傳完成時間無法確認'],
    [{ uploadStatus: 'retry_wait', nextAttemptAt: -1, ocrText: 'x', ocrProvider: 'paddleocr' }, '上傳重試時間無法確認'],
  ])('refuses %j', (document, message) => {
    expect(build(document)).toEqual({ ok: false, error: { code: 'METADATA_CORRUPT', message } });
  });
});

describe('ReceiptRecovery', () => {
  it('migrates, restores and reports a mixed folder, and deletes nothing', async () => {
    const { native, storage } = fake_storage();
    const ready = await storage.saveReceipt(jpeg(), AT, CROP, { ocrProvider: 'windows-media-ocr' });
    native.fault('create_photo_snapshot', { error: { code: 'STORAGE_UNAVAILABLE', message: 'x' } });
    await expect(storage.saveReceipt(jpeg(), AT + 1000, CROP)).rejects.toBeDefined();
    const sidecars: Record<string, string> = {
      'legacy-ok.jpg.json': JSON.stringify({ timestamp: TIME, ocrText: 'AB-12345678', ocrProvider: 'windows-media-ocr', category: 'valid' }),
      'legacy-uploading.jpg.json': JSON.stringify({ timestamp: TIME, uploadStatus: 'uploading' }),
      'legacy-queued.jpg.json': JSON.stringify({ timestamp: TIME, ocrProvider: 'queued', geometry: GEOMETRY, uploadStatus: null }),
      'unreadable.jpg.json': '{"timestamp":',
      'newer.jpg.json': JSON.stringify({ work: { schemaVersion: 3 } }),
      'unknown-status.png.json': JSON.stringify({ timestamp: TIME, uploadStatus: 'sent' }),
      'bad-time.jpg.json': JSON.stringify({ ...JSON.parse(native.files.get(`${ready.croppedPath}.json`) as string), timestamp: 'soon' }),
    };
    for (const [name, text] of Object.entries(sidecars)) {
      native.writeFile(path(name), text);
      native.writeFile(path(name.slice(0, -'.json'.length)), new Uint8Array([1]));
    }
    const before = new Set(native.files.keys());
    const { run, logged } = recovery(storage);
    const result = await run();

    expect(result.summary).toEqual({ restored: 6, migrated: 3, incomplete: 1, invalid: 4, failed: 1, retiredUploadUnknown: 0 });
    const kinds = Object.fromEntries(result.issues.map((issue) => [issue.metadataPath.slice(FOLDER.length + 1), [issue.kind, issue.errorCode]]));
    expect(kinds).toEqual({
      '20250102_030406.jpg.json': ['incomplete', 'STORAGE_ABORTED'],
      'unreadable.jpg.json': ['invalid', 'METADATA_CORRUPT'],
      'newer.jpg.json': ['invalid', 'METADATA_CORRUPT'],
      'unknown-status.png.json': ['invalid', 'METADATA_CORRUPT'],
      'bad-time.jpg.json': ['invalid', 'METADATA_CORRUPT'],
      'legacy-uploading.jpg.json': ['migration-failed', 'OCR_UNAVAILABLE'],
    });
    const incomplete = result.issues.find((issue) => issue.kind === 'incomplete')!;
    expect(incomplete.repairTarget).toMatchObject({ metadataPath: path('20250102_030406.jpg.json'), contentRevision: 1, metadataVersion: 1 });
    const uploading = result.records.find((record) => record.fileName === 'legacy-uploading.jpg')!;
    expect(uploading.work.upload).toMatchObject({ status: 'outcome_unknown', lastErrorCode: 'UPLOAD_INTERRUPTED' });
    expect(result.records.find((record) => record.fileName === 'legacy-ok.jpg')!.work.ocr.status).toBe('succeeded');
    const queued = result.records.find((record) => record.fileName === 'legacy-queued.jpg')!.work;
    expect(queued.ocr.status).toBe('pending');
    expect(queued.snapshotPath).toEqual(expect.any(String));

    // Nothing is deleted: every photo and sidecar is still there, the invalid ones untouched.
    expect([...before].every((name) => native.files.has(name))).toBe(true);
    for (const name of ['unreadable.jpg.json', 'newer.jpg.json', 'unknown-status.png.json']) {
      expect(native.files.get(path(name))).toBe(sidecars[name]);
    }
    expect(native.named('delete_invalid_receipt')).toEqual([]);
    expect(logged.filter((event) => event.stage === 'invalid_receipt_kept')).toHaveLength(4);

    const again = await run();
    expect(again.summary).toMatchObject({ restored: 6, migrated: 0, invalid: 4 });
  });

  it('lists 100 of 150 invalid sidecars and counts all of them', async () => {
    const { native, storage } = fake_storage();
    for (let n = 0; n < 150; n += 1) native.writeFile(path(`bad${String(n).padStart(3, '0')}.jpg.json`), 'not json');
    const result = await recovery(storage).run();
    expect(result.issues).toHaveLength(100);
    expect(result.summary.invalid).toBe(150);
    expect([...native.files.keys()].filter((name) => name.endsWith('.json'))).toHaveLength(150);
  });

  it('reports an open upload of a retired revision with its details, cut to 240 characters', async () => {
    const { native, storage } = fake_storage();
    const saved = await storage.saveReceipt(jpeg(), AT, CROP, { batchName: 'B'.repeat(300) });
    const document = JSON.parse(native.files.get(`${saved.croppedPath}.json`) as string);
    document.work.upload = { ...document.work.upload, status: 'uploading', operationId: 'o'.repeat(250),
      requestContext: { baseUrl: 'https://x.test', batchNo: 'N1', realtime: null } };
    native.writeFile(`${saved.croppedPath}.json`, JSON.stringify(document));
    await storage.overwriteReceipt({ absolutePath: saved.croppedPath, capturedAt: AT }, jpeg(), CROP);
    const result = await recovery(storage).run();
    expect(result.summary.retiredUploadUnknown).toBe(1);
    const issue = result.issues.find((item) => item.kind === 'retired-upload-unknown')!;
    expect(issue).toMatchObject({ errorCode: 'UPLOAD_OUTCOME_UNKNOWN' });
    expect(issue.retiredUpload).toMatchObject({
      receiptId: saved.work.receiptId, contentRevision: 1, snapshotPath: saved.work.snapshotPath,
      operationId: `${'o'.repeat(240)}\u2026`, batchName: `${'B'.repeat(240)}\u2026`,
      requestContext: { baseUrl: 'https://x.test', batchNo: 'N1', realtime: null },
    });
    expect(issue.retiredUpload!.context!['timestamp']).toBe(new Date(AT).toISOString());
  });

  it('repeats a scan that saw the folder change, at most three times', async () => {
    const { native, facade, storage } = fake_storage();
    native.writeFile(path('a.jpg.json'), JSON.stringify({ timestamp: TIME }));
    const answers = [false, false, true];
    Object.assign(facade, { validateReceiptMetadataScan: async () => answers.shift() ?? false });
    const result = await recovery(storage).run();
    expect(native.named('begin_receipt_metadata_scan')).toHaveLength(3);
    expect(result.summary).toMatchObject({ restored: 1, invalid: 0 });
    expect(JSON.parse(native.files.get(path('a.jpg.json')) as string).work.metadataVersion).toBe(1);

    Object.assign(facade, { validateReceiptMetadataScan: async () => false });
    const unsettled = await recovery(storage).run();
    expect(native.named('begin_receipt_metadata_scan')).toHaveLength(6);
    expect(unsettled.summary).toMatchObject({ restored: 1 });
  });

  it('stops when the start-up moves on', async () => {
    const { native, storage } = fake_storage();
    native.writeFile(path('a.jpg.json'), JSON.stringify({ timestamp: TIME }));
    let checks = 0;
    await expect(recovery(storage).run(() => (checks += 1) < 3))
      .rejects.toMatchObject({ code: 'STORAGE_ABORTED' });
  });
});

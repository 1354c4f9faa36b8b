import { describe, expect, it } from 'vitest';
import { work_token_of } from '../../../src/receipts/work_record';
import { CROP, fake_storage, jpeg, RECOGNISED } from '../../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();
const queued = { text: '', confidence: 0, provider: 'queued', elapsedMs: 0 };

async function pending_receipt() {
  const setup = fake_storage();
  const saved = await setup.storage.saveReceipt(jpeg(), AT, CROP, { ocr: queued, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
  const read = () => JSON.parse(setup.native.files.get(saved.metadataPath) as string);
  return { ...setup, saved, read, token: work_token_of(saved.work) };
}

describe('later changes of a stored receipt', () => {
  it('stores an OCR result for its own revision only, keeping the capture time and batch', async () => {
    const { storage, saved, read, token } = await pending_receipt();
    const update = { capturedAt: AT + 5000, geometry: CROP, ocr: RECOGNISED, sourceDimensions: { width: 1, height: 1 },
      invoice: null, batchName: 'OTHER', token };
    const result = await storage.updateReceiptOcr(saved.metadataPath, update);
    expect(result).toMatchObject({ category: 'valid', work: { ocr: { status: 'succeeded', lastErrorCode: null } } });
    expect(read()).toMatchObject({ invoiceNumber: 'AB-12345678', batchName: 'B1', timestamp: new Date(AT).toISOString(),
      ocrText: RECOGNISED.text });
    await expect(storage.updateReceiptOcr(saved.metadataPath, { ...update, token: { ...token, contentRevision: 2 } }))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '收據影像已變更，已忽略舊的處理結果' });
    await storage.updateReceiptOcr(saved.metadataPath, { ...update, ocr: { ...RECOGNISED, provider: 'unavailable' } });
    expect(read().work.ocr).toMatchObject({ status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' });
  });

  it('an unavailable recognition leaves the category empty until one succeeds', async () => {
    const { storage, saved, read, token } = await pending_receipt();
    const update = { capturedAt: AT, geometry: CROP, ocr: { text: '', confidence: 0, provider: 'unavailable', elapsedMs: 0 },
      sourceDimensions: null, invoice: null, batchName: 'B1', token };
    const result = await storage.updateReceiptOcr(saved.metadataPath, update);
    expect(result.category).toBeNull();
    expect(read()).toMatchObject({ category: null, work: { ocr: { status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' } } });
    await expect(storage.updateReceiptOcr(saved.metadataPath, { ...update, ocr: RECOGNISED })).resolves.toMatchObject({ category: 'valid' });
  });

  it('makes the upload snapshot only when the record has none, inside a write session', async () => {
    const { native, storage, saved, token } = await pending_receipt();
    const record = { absolutePath: saved.croppedPath, work: saved.work };
    await expect(storage.prepareUploadRecord(record)).resolves.toMatchObject({ work: { snapshotPath: saved.work.snapshotPath } });
    expect(native.named('create_photo_snapshot')).toHaveLength(1);
    const document = JSON.parse(native.files.get(saved.metadataPath) as string);
    document.work.snapshotPath = null;
    native.writeFile(saved.metadataPath, JSON.stringify(document));
    const prepared = await storage.prepareUploadRecord(record);
    expect(prepared.work.snapshotPath).toEqual(expect.any(String));
    expect(native.named('create_photo_snapshot').at(-1)!.args).toMatchObject({ token, writeId: expect.any(String) });
    await expect(storage.prepareUploadRecord({ ...record, work: { ...saved.work, contentRevision: 9 } }))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '收據影像已變更或尚未完成儲存' });
  });

  it('moves the upload state and mirrors it at the top level', async () => {
    const { storage, saved, read, token } = await pending_receipt();
    await storage.transitionReceiptUpload(saved.metadataPath, token, { type: 'duplicate_hold' });
    expect(read()).toMatchObject({ category: 'duplicate', uploadStatus: 'duplicate_held', work: { upload: { status: 'duplicate_held' } } });
    await storage.transitionReceiptUpload(saved.metadataPath, token, { type: 'confirm' });
    expect(read()).toMatchObject({ category: 'valid', uploadStatus: read().work.upload.status });
    expect(read().uploadAttempts).toBe(read().work.upload.attempts);
  });

  it('settles an open upload of a retired revision once, then refuses', async () => {
    const { native, storage, saved, read, token } = await pending_receipt();
    const document = read();
    document.work.upload = { ...document.work.upload, status: 'uploading', operationId: 'x:1' };
    native.writeFile(saved.metadataPath, JSON.stringify(document));
    await storage.overwriteReceipt({ absolutePath: saved.croppedPath, capturedAt: AT }, jpeg(), CROP);
    await storage.settleRetiredUploadOutcome(saved.metadataPath, token, 'failed');
    expect(read().retiredUploads[0].upload).toMatchObject({ status: 'failed', lastErrorCode: 'UPLOAD_CONFIRMED_NOT_UPLOADED',
      nextAttemptAt: null, uploadedAt: null });
    await expect(storage.settleRetiredUploadOutcome(saved.metadataPath, token, 'uploaded'))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '舊上傳證據已不存在或已定案' });
  });
});

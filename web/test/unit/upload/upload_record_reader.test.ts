import { describe, expect, it } from 'vitest';
import type { AppError } from '../../../src/bridge/app_error';
import { StorageUploadRecordReader } from '../../../src/upload/upload_record_reader';
import { CROP, fake_storage, FOLDER, jpeg, RECOGNISED } from '../../support/storage_harness';

const AT = Date.UTC(2026, 0, 5, 4, 0, 0);

describe('upload record reader over the photo storage', () => {
  it('loads the receipts with work records, reports damaged sidecars, and commits transitions', async () => {
    const { native, storage } = fake_storage();
    const saved = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
    native.files.set(`${FOLDER}/broken.jpg.json`, '{not json');
    const errors: AppError[] = [];
    const reader = new StorageUploadRecordReader(storage, () => FOLDER, (error) => errors.push(error));

    const loaded = await reader.load();
    expect(loaded.map((record) => [record.absolutePath, record.batchName])).toEqual([[saved.croppedPath, 'B1']]);
    expect(errors.map((error) => error.code)).toEqual(['METADATA_CORRUPT']);

    const prepared = await reader.prepare(loaded[0]!);
    expect(prepared.work.snapshotPath).not.toBeNull();
    const moved = await reader.transition(prepared, { type: 'confirm' });
    expect(moved).toMatchObject({ uploadStatus: 'pending', work: { upload: { status: 'pending', manualRequested: true } } });
    expect((await reader.load())[0]?.work.upload.status).toBe('pending');
  });

  it('loads records of their own from a shared scan: changing one leaves the next load as stored', async () => {
    const { storage } = fake_storage();
    const saved = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
    const release = storage.shareScans();
    const reader = new StorageUploadRecordReader(storage, () => FOLDER, () => {});
    const first = (await reader.load())[0]!;
    first.work.upload.status = 'uploaded';
    first.work.ocr.attempts = 99;
    first.batchName = 'changed';
    const second = (await reader.load())[0]!;
    expect(second).toMatchObject({ absolutePath: saved.croppedPath, batchName: 'B1' });
    expect(second.work.upload.status).not.toBe('uploaded');
    expect(second.work.ocr.attempts).not.toBe(99);
    release();
  });

  it('has nothing to load without a save folder', async () => {
    const { storage } = fake_storage();
    expect(await new StorageUploadRecordReader(storage, () => null, () => {}).load()).toEqual([]);
  });

  it('a receipt held as a duplicate without that category gets it on load; other receipts are not rewritten', async () => {
    const { native, storage } = fake_storage();
    const held = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
    const plain = await storage.saveReceipt(jpeg(), AT + 1000, CROP, { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
    const reader = new StorageUploadRecordReader(storage, () => FOLDER, () => {});
    const first = (await reader.load()).find((record) => record.absolutePath === held.croppedPath)!;
    await reader.transition(first, { type: 'duplicate_hold' });
    // As an older version left it: held, but still listed as a valid receipt.
    const sidecar = `${held.croppedPath}.json`;
    native.files.set(sidecar, JSON.stringify({ ...JSON.parse(native.files.get(sidecar) as string), category: 'valid' }));
    const plainBefore = native.files.get(`${plain.croppedPath}.json`);

    const loaded = await reader.load();
    const record = loaded.find((candidate) => candidate.absolutePath === held.croppedPath)!;
    expect(record).toMatchObject({ category: 'duplicate', work: { upload: { status: 'duplicate_held' } } });
    expect(JSON.parse(native.files.get(sidecar) as string)).toMatchObject({ category: 'duplicate' });
    expect(native.files.get(`${plain.croppedPath}.json`)).toBe(plainBefore);

    const commits = native.named('commit_receipt_metadata').length;
    await reader.load();
    expect(native.named('commit_receipt_metadata')).toHaveLength(commits);
  });
});

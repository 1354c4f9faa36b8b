import { describe, expect, it } from 'vitest';
import { join_photo_path, photo_file_name, original_file_name } from '../../../src/receipts/photo_names';
import { parse_receipt_sidecar, type ReceiptSidecar } from '../../../src/receipts/receipt_sidecar';
import { CROP, fake_storage, FOLDER, jpeg, RECOGNISED, WHOLE_FRAME } from '../../support/storage_harness';
import type { FakeNative } from '../../support/fake_native';
import { PhotoStorage } from '../../../src/receipts/photo_storage';
import { system_clock } from '../../../src/platform/clock';
import { counting_ids } from '../../support/harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 678).getTime();
const STORAGE_COMMANDS = new Set(['ensure_directory', 'begin_receipt_write', 'read_receipt_metadata', 'commit_receipt_metadata',
  'save_photo', 'create_photo_snapshot', 'end_receipt_write']);

function sidecar(native: FakeNative, photoPath: string): ReceiptSidecar {
  const text = native.files.get(`${photoPath}.json`);
  if (typeof text !== 'string') throw new Error(`no sidecar at ${photoPath}`);
  const parsed = parse_receipt_sidecar(text);
  if (!parsed.ok) throw new Error('sidecar does not parse');
  return parsed.value;
}

describe('photo names', () => {
  it.each([
    ['image/jpeg', 1, '20250102_030405.jpg'],
    ['image/png', 1, '20250102_030405.png'],
    ['image/webp', 1, '20250102_030405.jpg'],
    ['image/jpeg', 2, '20250102_030405_2.jpg'],
    ['image/jpeg', 13, '20250102_030405_13.jpg'],
  ])('%s, suffix %d: %s', (mime, suffix, name) => {
    expect(photo_file_name(AT, mime, suffix)).toBe(name);
  });

  it('names the kept original after the same capture and suffix', () => {
    expect(original_file_name(AT, 'image/png', 2)).toBe('original_20250102_030405_2.png');
  });

  it.each([
    ['/a/b', '/a/b/x.jpg'],
    ['/a/b///', '/a/b/x.jpg'],
    ['C:\\Users\\me\\', 'C:\\Users\\me\\x.jpg'],
    ['C:/Users/me', 'C:/Users/me/x.jpg'],
    ['C:\\Users/me', 'C:\\Users/me/x.jpg'],
  ])('joins %s', (folder, path) => {
    expect(join_photo_path(folder, 'x.jpg')).toBe(path);
  });
});

describe('saveReceipt', () => {
  it('calls the back end in order: free-name check, session, first commit, photo, snapshot, second commit, end', async () => {
    const { native, storage } = fake_storage();
    const saved = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'B1' });
    const calls = native.calls.filter((call) => STORAGE_COMMANDS.has(call.cmd));
    const photo = `${FOLDER}/20250102_030405.jpg`;
    expect(calls.map((call) => call.cmd)).toEqual([
      'ensure_directory', 'read_receipt_metadata', 'begin_receipt_write',
      'read_receipt_metadata', 'commit_receipt_metadata', 'save_photo', 'create_photo_snapshot',
      'commit_receipt_metadata', // the second commit names the version the first one wrote, unread
      'end_receipt_write',
    ]);
    const writeId = native.named('begin_receipt_write')[0]!.args['operationId'] && calls[4]!.args['writeId'];
    expect(typeof writeId).toBe('string');
    for (const call of calls.slice(4, 8)) expect(call.args['writeId']).toBe(writeId);
    expect(calls[4]!.args).toMatchObject({ path: `${photo}.json`, expectedVersion: null });
    expect(JSON.parse(calls[4]!.args['json'] as string).work).toMatchObject({ captureStatus: 'incomplete', contentRevision: 1 });
    expect(calls[5]!.args).toMatchObject({ path: photo, overwrite: false });
    expect(calls[7]!.args).toMatchObject({ expectedVersion: 1 });

    const stored = sidecar(native, photo);
    expect(stored.work).toMatchObject({ metadataVersion: 2, captureStatus: 'ready', contentRevision: 1,
      ocr: { status: 'succeeded', provider: 'windows-media-ocr' }, upload: { status: 'disabled' } });
    expect(stored.work!.snapshotPath).toBe(saved.work.snapshotPath);
    expect(stored).toMatchObject({ invoiceNumber: 'AB-12345678', category: 'valid', batchName: 'B1', retiredSnapshots: [],
      uploadStatus: null, uploadAttempts: 0, uploadedAt: null, sourceDimensions: null });
    expect(saved).toMatchObject({ croppedPath: photo, metadataPath: `${photo}.json`, ocrMetadataPath: `${photo}.json`,
      cropped: { absolutePath: photo, fileName: '20250102_030405.jpg', overwritten: false, batchName: 'B1', capturedAt: AT } });
    expect(native.files.get(photo)).toEqual(new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
  });

  it('keeps the original only when asked, under the matching name', async () => {
    const { native, storage } = fake_storage();
    const original = jpeg([1, 2, 3], 1920, 1080);
    await storage.saveReceipt(jpeg(), AT, CROP, { original });
    const kept = await storage.saveReceipt(jpeg(), AT, CROP, { original, retainOriginalCapture: true });
    expect(native.named('save_photo').map((call) => call.args['path'])).toEqual([
      `${FOLDER}/20250102_030405.jpg`, `${FOLDER}/20250102_030405_2.jpg`, `${FOLDER}/original_20250102_030405_2.jpg`,
    ]);
    expect(kept.originalPath).toBe(`${FOLDER}/original_20250102_030405_2.jpg`);
    expect(sidecar(native, kept.croppedPath)['sourceDimensions']).toEqual({ width: 1920, height: 1080 });
  });

  it('maps the OCR placeholder to the OCR state', async () => {
    const { native, storage } = fake_storage();
    const cases = [
      [{ provider: 'queued' }, 'windows-media-ocr', 'pending'],
      [{ provider: 'queued' }, 'none', 'disabled'],
      [{ provider: 'disabled' }, 'windows-media-ocr', 'disabled'],
      [{ provider: 'unavailable', errorCode: 'OCR_TIMEOUT' }, 'windows-media-ocr', 'failed'],
    ] as const;
    for (const [ocr, ocrProvider, status] of cases) {
      const saved = await storage.saveReceipt(jpeg(), AT, CROP,
        { ocr: Promise.resolve({ text: '', confidence: 0, elapsedMs: 0, ...ocr }), ocrProvider });
      const stored = sidecar(native, saved.croppedPath);
      expect(stored.work!.ocr.status, `${ocr.provider}/${ocrProvider}`).toBe(status);
      expect(stored['category']).toBeNull();
    }
  });
});

describe('two captures in one second', () => {
  it('writes two photos and two sidecars, whether the captures overlap or follow each other', async () => {
    const { native, storage } = fake_storage();
    const [a, b] = await Promise.all([
      storage.saveReceipt(jpeg([1]), AT, CROP), storage.saveReceipt(jpeg([2]), AT + 100, CROP),
    ]);
    const c = await storage.saveReceipt(jpeg([3]), AT + 300, CROP);
    const paths = [a.croppedPath, b.croppedPath, c.croppedPath];
    expect(paths).toEqual([`${FOLDER}/20250102_030405.jpg`, `${FOLDER}/20250102_030405_2.jpg`, `${FOLDER}/20250102_030405_3.jpg`]);
    expect(paths.map((path) => native.files.get(path))).toEqual([[1], [2], [3]].map((bytes) => new Uint8Array(bytes)));
    const ids = paths.map((path) => sidecar(native, path).work!);
    expect(new Set(ids.map((work) => work.receiptId)).size).toBe(3);
    for (const work of ids) expect(work).toMatchObject({ contentRevision: 1, captureStatus: 'ready' });
  });

  it('shares issued names between storages over one facade', async () => {
    const { native, facade, storage } = fake_storage();
    const other = new PhotoStorage({ commands: facade, ids: counting_ids(), clock: system_clock,
      getSaveDirectory: () => FOLDER, persistSaveDirectory: async () => {} });
    const [a, b] = await Promise.all([storage.saveReceipt(jpeg([1]), AT, CROP), other.save({ ...jpeg([2]), capturedAt: AT })]);
    expect([a.cropped.fileName, b.fileName].sort()).toEqual(['20250102_030405.jpg', '20250102_030405_2.jpg']);
    expect(native.named('save_photo').every((call) => call.args['overwrite'] === false)).toBe(true);
  });

  it('gives plain photos of one second their own files as well', async () => {
    const { native, storage } = fake_storage();
    const one = await storage.save({ ...jpeg([1]), capturedAt: new Date(AT).toISOString() });
    const two = await storage.save({ ...jpeg([2]), capturedAt: AT });
    expect([one.fileName, two.fileName]).toEqual(['20250102_030405.jpg', '20250102_030405_2.jpg']);
    expect(native.named('save_photo').every((call) => call.args['overwrite'] === false)).toBe(true);
    expect([...native.files.keys()].filter((path) => path.endsWith('.json'))).toEqual([]);
  });

  it('skips a name whose sidecar an earlier run left, after a reload of the page', async () => {
    const { native, storage } = fake_storage();
    await storage.saveReceipt(jpeg([1]), AT, CROP);
    const { storage: reloaded } = (await import('../../support/storage_harness')).storage_over(native);
    const next = await reloaded.saveReceipt(jpeg([2]), AT, CROP);
    expect(next.cropped.fileName).toBe('20250102_030405_2.jpg');
    expect(native.files.get(`${FOLDER}/20250102_030405.jpg`)).toEqual(new Uint8Array([1]));
  });

  it('counts an unreadable sidecar as taken', async () => {
    const { native, storage } = fake_storage();
    native.writeFile(`${FOLDER}/20250102_030405.jpg.json`, new Uint8Array([0xff]));
    const saved = await storage.saveReceipt(jpeg([1]), AT, CROP);
    expect(saved.cropped.fileName).toBe('20250102_030405_2.jpg');
    native.fault('read_receipt_metadata', { error: { code: 'DIRECTORY_NOT_ALLOWED', message: '該收據不在允許的儲存範圍內' } });
    await expect(storage.saveReceipt(jpeg([1]), AT + 5000, CROP)).rejects.toMatchObject({ code: 'DIRECTORY_NOT_ALLOWED' });
    expect(native.named('save_photo')).toHaveLength(1);
  });

  it('skips a name that a photo without sidecar holds, and leaves that photo and its name alone', async () => {
    const { native, storage } = fake_storage();
    native.writeFile(`${FOLDER}/20250102_030405.jpg`, new Uint8Array([9]));
    native.writeFile(`${FOLDER}/20250102_030407.jpg`, new Uint8Array([8]));
    const plain = await storage.save({ ...jpeg([1]), capturedAt: AT });
    const receipt = await storage.saveReceipt(jpeg([2]), AT + 2000, CROP);
    expect([plain.fileName, receipt.cropped.fileName]).toEqual(['20250102_030405_2.jpg', '20250102_030407_2.jpg']);
    expect(native.files.get(`${FOLDER}/20250102_030405.jpg`)).toEqual(new Uint8Array([9]));
    expect(native.files.get(`${FOLDER}/20250102_030407.jpg`)).toEqual(new Uint8Array([8]));
    expect(native.files.has(`${FOLDER}/20250102_030407.jpg.json`)).toBe(false);
  });

  it('stops the search when the photo cannot be probed, before any write', async () => {
    const { native, storage } = fake_storage();
    native.fault('read_photo_bytes', { error: { code: 'FILE_NOT_ALLOWED', message: '該檔案不在應用程式允許的範圍內' } });
    await expect(storage.saveReceipt(jpeg([1]), AT, CROP)).rejects.toMatchObject({ code: 'FILE_NOT_ALLOWED' });
    expect(native.named('commit_receipt_metadata')).toHaveLength(0);
  });
});

describe('overwrite and repair', () => {
  it('re-cuts a receipt into its own paths: overwrite true, next revision, the old snapshot retired', async () => {
    const { native, storage } = fake_storage();
    const first = await storage.saveReceipt(jpeg([1]), AT, CROP, { batchName: 'B1' });
    const again = await storage.overwriteReceipt({ absolutePath: first.croppedPath, capturedAt: AT, batchName: 'B1' },
      jpeg([2]), CROP);
    expect(native.named('save_photo').at(-1)!.args).toMatchObject({ path: first.croppedPath, overwrite: true });
    expect(again.cropped.overwritten).toBe(true);
    const stored = sidecar(native, first.croppedPath);
    expect(stored.work).toMatchObject({ receiptId: first.work.receiptId, contentRevision: 2, metadataVersion: 4 });
    expect(stored['retiredSnapshots']).toEqual([first.work.snapshotPath]);
    expect(again.cropped.batchName).toBe('B1');
    expect(native.files.get(first.croppedPath)).toEqual(new Uint8Array([2]));
  });

  it('gives a sidecar without work record the legacy identity and revision 2', async () => {
    const { native, storage } = fake_storage();
    const photo = `${FOLDER}/old.jpg`;
    native.writeFile(photo, new Uint8Array([1]));
    native.writeFile(`${photo}.json`, JSON.stringify({ timestamp: '2020-01-01T00:00:00.000Z', sourceDimensions: { width: 8, height: 6 } }));
    await storage.overwriteReceipt({ absolutePath: photo, capturedAt: AT }, jpeg([2]), CROP);
    const stored = sidecar(native, photo);
    expect(stored.work).toMatchObject({ contentRevision: 2 });
    expect(stored.work!.receiptId).toMatch(/^legacy-[0-9a-f]{16}$/);
    expect(stored['sourceDimensions']).toEqual({ width: 8, height: 6 });
  });

  it('retires an upload that was running with its batch context', async () => {
    const { native, storage } = fake_storage();
    const first = await storage.saveReceipt(jpeg([1]), AT, CROP, { batchName: 'B1' });
    const stored = sidecar(native, first.croppedPath);
    stored.work!.upload = { ...stored.work!.upload, status: 'uploading', attempts: 1, operationId: 'x:1' };
    native.writeFile(`${first.croppedPath}.json`, JSON.stringify(stored));
    await storage.overwriteReceipt({ absolutePath: first.croppedPath, capturedAt: AT }, jpeg([2]), CROP);
    const after = sidecar(native, first.croppedPath);
    expect(after.retiredUploads).toEqual([{
      receiptId: first.work.receiptId, contentRevision: 1, snapshotPath: first.work.snapshotPath,
      upload: { ...stored.work!.upload, status: 'outcome_unknown' },
      context: { timestamp: stored['timestamp'], batchName: 'B1', batchId: 'B1' },
    }]);
    expect(after.work!.upload.status).toBe('disabled');
  });

  it('leaves an interrupted capture "incomplete" and refuses a new capture into it until repaired', async () => {
    const { native, storage } = fake_storage();
    native.fault('create_photo_snapshot', { error: { code: 'STORAGE_UNAVAILABLE', message: '無法建立處理影像' } });
    await expect(storage.saveReceipt(jpeg([1]), AT, WHOLE_FRAME)).rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE' });
    const photo = `${FOLDER}/20250102_030405.jpg`;
    const broken = sidecar(native, photo).work!;
    expect(broken.captureStatus).toBe('incomplete');
    await expect(storage.overwriteReceipt({ absolutePath: photo, capturedAt: AT }, jpeg([2]), CROP))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '此收據尚未完成儲存，請先復原' });

    const target = { metadataPath: `${photo}.json`, receiptId: broken.receiptId, contentRevision: 1, metadataVersion: 1 };
    const writes = native.calls.length;
    await expect(storage.repairIncompleteReceipt(target, { ...jpeg([3]), mimeType: 'image/png' }, AT, WHOLE_FRAME, {}, () => true))
      .rejects.toEqual({ code: 'INVALID_ARGUMENT', message: '修復必須使用完整的新拍攝影像及相符的影像格式' });
    await expect(storage.repairIncompleteReceipt(target, jpeg([3]), AT, CROP, {}, () => true))
      .rejects.toMatchObject({ code: 'INVALID_ARGUMENT' });
    expect(native.calls.slice(writes).some((call) => call.cmd !== 'ensure_directory' && call.cmd !== 'runtime_log')).toBe(false);

    await expect(storage.repairIncompleteReceipt({ ...target, metadataVersion: 2 }, jpeg([3]), AT, WHOLE_FRAME, {}, () => true))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '待修復收據版本已變更，請重新整理後再試' });
    await expect(storage.repairIncompleteReceipt(target, jpeg([3]), AT, WHOLE_FRAME, {}, () => false))
      .rejects.toEqual({ code: 'STORAGE_ABORTED', message: '收據修復操作已停止' });
    const repaired = await storage.repairIncompleteReceipt(target, jpeg([3], 640, 480), AT, WHOLE_FRAME, {}, () => true);
    expect(repaired.work).toMatchObject({ receiptId: broken.receiptId, contentRevision: 2, captureStatus: 'ready' });
    expect(native.files.get(photo)).toEqual(new Uint8Array([3]));
    expect(sidecar(native, photo)['sourceDimensions']).toEqual({ width: 640, height: 480 });
  });

  it('never lets a repair replace a photo that its capture found at the name and did not write', async () => {
    const { native, storage } = fake_storage();
    const photo = `${FOLDER}/20250102_030405.jpg`;
    // Another program puts a photo at the name just after the free-name check found none.
    native.writeFile(photo, new Uint8Array([9]));
    native.fault('read_photo_bytes', { error: { code: 'FILE_NOT_FOUND', message: '收據檔案不存在' } });
    await expect(storage.saveReceipt(jpeg([1]), AT, WHOLE_FRAME))
      .rejects.toEqual({ code: 'PHOTO_WRITE_FAILED', message: '目標檔案已存在且未允許覆蓋' });
    const broken = sidecar(native, photo).work!;
    expect(broken.captureStatus).toBe('incomplete');
    const target = { metadataPath: `${photo}.json`, receiptId: broken.receiptId, contentRevision: 1, metadataVersion: broken.metadataVersion };
    await expect(storage.repairIncompleteReceipt(target, jpeg([3]), AT, WHOLE_FRAME, {}, () => true))
      .rejects.toEqual({ code: 'PHOTO_WRITE_FAILED', message: '目標檔案已存在且未允許覆蓋' });
    expect(native.files.get(photo)).toEqual(new Uint8Array([9]));
    // Once the user moves that photo away, the repair writes its own.
    native.files.delete(photo);
    const again = sidecar(native, photo).work!;
    const repaired = await storage.repairIncompleteReceipt(
      { ...target, contentRevision: again.contentRevision, metadataVersion: again.metadataVersion }, jpeg([3]), AT, WHOLE_FRAME, {}, () => true);
    expect(repaired.work.captureStatus).toBe('ready');
    expect(sidecar(native, photo).work!.upload.lastErrorCode).toBeNull();
    expect(native.files.get(photo)).toEqual(new Uint8Array([3]));
  });

  it.each([
    [{ metadataPath: `${FOLDER}/a.jpg.json`, receiptId: 'r 1', contentRevision: 1, metadataVersion: 1 }, '收據修復版本無效'],
    [{ metadataPath: `${FOLDER}/a.jpg.json`, receiptId: 'r1', contentRevision: 1, metadataVersion: 2 ** 53 - 2 }, '收據修復版本無效'],
    [{ metadataPath: `${FOLDER}/../a.jpg.json`, receiptId: 'r1', contentRevision: 1, metadataVersion: 1 }, '收據修復路徑無效'],
    [{ metadataPath: 'a.jpg.json', receiptId: 'r1', contentRevision: 1, metadataVersion: 1 }, '收據修復路徑無效'],
    [{ metadataPath: `${FOLDER}/a.gif.json`, receiptId: 'r1', contentRevision: 1, metadataVersion: 1 }, '收據修復路徑無效'],
    [{ metadataPath: `${FOLDER}/sub/a.jpg.json`, receiptId: 'r1', contentRevision: 1, metadataVersion: 1 }, '此收據不在目前儲存資料夾內'],
    [{ metadataPath: '/elsewhere/a.jpg.json', receiptId: 'r1', contentRevision: 1, metadataVersion: 1 }, '此收據不在目前儲存資料夾內'],
  ])('refuses the repair target %j', async (target, message) => {
    const { storage } = fake_storage();
    await expect(storage.repairIncompleteReceipt(target, jpeg(), AT, WHOLE_FRAME, {}, () => true))
      .rejects.toMatchObject({ message });
  });
});

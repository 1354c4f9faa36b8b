import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { ReceiptRecovery } from '../../src/receipts/receipt_recovery';
import { parse_receipt_sidecar } from '../../src/receipts/receipt_sidecar';
import { HostNative } from '../support/host_native';
import { CROP, jpeg, RECOGNISED, storage_over, WHOLE_FRAME } from '../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

function host_storage() {
  const host = new HostNative();
  hosts.push(host);
  return { host, ...storage_over(host, null) };
}

const recover = (storage: ReturnType<typeof host_storage>['storage'], folder: string) =>
  new ReceiptRecovery({ storage, yieldToEventLoop: async () => {} })
    .recover(folder, { receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' }, null, () => true);

describe('photo storage against the real commands', () => {
  it('writes receipts the native validator accepts, two in one second, and recovery reads them back', async () => {
    const { storage } = host_storage();
    const folder = await storage.resolveDirectory();
    const first = await storage.saveReceipt(jpeg([0xff, 0xd8, 1, 0xff, 0xd9]), AT, CROP,
      { ocr: RECOGNISED, ocrProvider: 'windows-media-ocr', batchName: 'BATCH_20250102' });
    const second = await storage.saveReceipt(jpeg([0xff, 0xd8, 2, 0xff, 0xd9]), AT + 500, CROP, { ocrProvider: 'windows-media-ocr' });
    expect([first.cropped.fileName, second.cropped.fileName]).toEqual(['20250102_030405.jpg', '20250102_030405_2.jpg']);
    expect([...readFileSync(first.croppedPath)]).toEqual([0xff, 0xd8, 1, 0xff, 0xd9]);
    expect([...readFileSync(second.croppedPath)]).toEqual([0xff, 0xd8, 2, 0xff, 0xd9]);
    const stored = parse_receipt_sidecar(readFileSync(first.metadataPath, 'utf8'));
    expect(stored.ok && stored.value.work).toMatchObject({ captureStatus: 'ready', metadataVersion: 2 });
    expect(existsSync(first.work.snapshotPath!)).toBe(true);

    const result = await recover(storage, folder);
    expect(result.summary).toEqual({ restored: 2, migrated: 0, incomplete: 0, invalid: 0, failed: 0, retiredUploadUnknown: 0 });
    expect(result.issues).toEqual([]);
    const record = result.records.find((item) => item.absolutePath === first.croppedPath)!;
    expect(record).toMatchObject({ invoiceNumber: 'AB-12345678', batchName: 'BATCH_20250102', category: 'valid',
      ocrCompleted: true, work: first.work });
  });

  it('re-cuts a receipt in place and never overwrites one with a new capture', async () => {
    const { host, storage } = host_storage();
    const folder = await storage.resolveDirectory();
    const first = await storage.saveReceipt(jpeg([1]), AT, CROP);
    const recut = await storage.overwriteReceipt({ absolutePath: first.croppedPath, capturedAt: AT }, jpeg([2]), CROP);
    expect([recut.cropped.overwritten, first.cropped.overwritten]).toEqual([true, false]);
    expect([...readFileSync(first.croppedPath)]).toEqual([2]);
    // A photo without sidecar at the next name: the new capture takes another name and leaves it alone.
    const foreign = `${folder}/20250102_030406.jpg`;
    await host.invoke('save_photo', { path: foreign, bytes: [9], overwrite: false });
    const next = await storage.saveReceipt(jpeg([3]), AT + 1000, CROP);
    expect(next.croppedPath).not.toBe(foreign);
    expect([[...readFileSync(foreign)], [...readFileSync(next.croppedPath)]]).toEqual([[9], [3]]);

    const result = await recover(storage, folder);
    expect(result.summary).toMatchObject({ restored: 2, incomplete: 0, invalid: 0 });
    expect(result.records.find((item) => item.absolutePath === first.croppedPath)!.work)
      .toMatchObject({ contentRevision: 2, captureStatus: 'ready' });
  });

  it('never lets a repair replace a photo another program put at a new capture\'s name, with the mark the host stores', async () => {
    const host = new HostNative();
    hosts.push(host);
    let planted: string | null = null;
    // Another program writes a photo at the name just after the free-name check found none.
    const bridge = {
      invoke: (cmd: string, args: Record<string, unknown> = {}) => {
        if (cmd === 'save_photo' && planted === null) {
          planted = args['path'] as string;
          writeFileSync(planted, Buffer.from([9]));
        }
        return host.invoke(cmd, args);
      },
    };
    const { storage } = storage_over(bridge, null);
    await storage.resolveDirectory();
    await expect(storage.saveReceipt(jpeg([1]), AT, CROP))
      .rejects.toEqual({ code: 'PHOTO_WRITE_FAILED', message: '目標檔案已存在且未允許覆蓋' });
    const photo = planted!;
    const read = () => {
      const parsed = parse_receipt_sidecar(readFileSync(`${photo}.json`, 'utf8'));
      if (!parsed.ok) throw new Error('unreadable sidecar');
      return parsed.value.work!;
    };
    const broken = read();
    expect(broken).toMatchObject({ captureStatus: 'incomplete', upload: { lastErrorCode: 'PHOTO_NAME_TAKEN' } });
    const target = { metadataPath: `${photo}.json`, receiptId: broken.receiptId, contentRevision: 1, metadataVersion: broken.metadataVersion };
    await expect(storage.repairIncompleteReceipt(target, jpeg([3]), AT, WHOLE_FRAME, {}, () => true))
      .rejects.toEqual({ code: 'PHOTO_WRITE_FAILED', message: '目標檔案已存在且未允許覆蓋' });
    expect([...readFileSync(photo)]).toEqual([9]);
    expect(read().upload.lastErrorCode).toBe('PHOTO_NAME_TAKEN');
    // Once the user moves that photo away, the repair writes its own and the mark goes.
    rmSync(photo);
    const again = read();
    const repaired = await storage.repairIncompleteReceipt(
      { ...target, contentRevision: again.contentRevision, metadataVersion: again.metadataVersion }, jpeg([3]), AT, WHOLE_FRAME, {}, () => true);
    expect(repaired.work.captureStatus).toBe('ready');
    expect(read().upload.lastErrorCode).toBeNull();
    expect([...readFileSync(photo)]).toEqual([3]);
  });

  it('migrates a legacy sidecar through a write session of the real host', async () => {
    const { host, storage } = host_storage();
    const folder = await storage.resolveDirectory();
    const photo = `${folder}/legacy.jpg`;
    await host.invoke('save_photo', { path: photo, bytes: [1, 2, 3], overwrite: false });
    // The commit command refuses a sidecar without work record: write it as an older version did.
    writeFileSync(`${photo}.json`, JSON.stringify({ timestamp: '2024-05-01T00:00:00.000Z', ocrText: 'x', ocrProvider: 'windows-media-ocr' }));
    // Recognition still to run: the migration makes the processing snapshot it will read.
    const queued = `${folder}/queued.png`;
    await host.invoke('save_photo', { path: queued, bytes: [4, 5, 6], overwrite: false });
    writeFileSync(`${queued}.json`, JSON.stringify({ timestamp: '2024-05-01T00:00:00.000Z', ocrProvider: 'queued',
      geometry: { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, confidence: 0.7 } }));
    const result = await recover(storage, folder);
    expect(result.summary).toMatchObject({ restored: 2, migrated: 2, invalid: 0, failed: 0 });
    const migrated = parse_receipt_sidecar(readFileSync(`${photo}.json`, 'utf8'));
    expect(migrated.ok && migrated.value.work).toMatchObject({ metadataVersion: 1, contentRevision: 1, ocr: { status: 'succeeded' } });
    const pending = parse_receipt_sidecar(readFileSync(`${queued}.json`, 'utf8'));
    const work = pending.ok ? pending.value.work! : null;
    expect(work).toMatchObject({ ocr: { status: 'pending', provider: 'windows-media-ocr' } });
    expect([...readFileSync(work!.snapshotPath!)]).toEqual([4, 5, 6]);
  });
});

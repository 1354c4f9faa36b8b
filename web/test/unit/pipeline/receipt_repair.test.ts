import { describe, expect, it } from 'vitest';
import type { RepairTarget } from '../../../src/receipts/receipt_persistence';
import { FOLDER, PROVIDER, pipeline_fixture, sidecar_of, still, store_receipt } from '../../support/pipeline_fixture';

const WHOLE = { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1, approximate: false };

function incomplete(f: ReturnType<typeof pipeline_fixture>, fields: Record<string, unknown> = {}): RepairTarget {
  const metadataPath = store_receipt(f.native, 'inc', { work: { captureStatus: 'incomplete', snapshotPath: null }, fields });
  return { metadataPath, receiptId: 'r-inc', contentRevision: 1, metadataVersion: 1 };
}

describe('repair of an incomplete receipt', () => {
  it('stores the whole new frame as the next revision, remembers it and recognises it', async () => {
    const f = pipeline_fixture();
    const target = incomplete(f);
    const repaired = await f.pipeline.repairCapture(still(), target, () => true);
    expect(repaired).toMatchObject({ absolutePath: `${FOLDER}/inc.jpg`, batchName: 'BATCH_20250102' });
    expect(f.crops).toEqual([{ geometry: WHOLE, mimeType: 'image/jpeg' }]);
    await f.pipeline.idle();
    expect(sidecar_of(f.native, target.metadataPath).work).toMatchObject({
      contentRevision: 2, captureStatus: 'ready', ocr: { status: 'succeeded', provider: PROVIDER },
    });
    expect(f.classified.map((record) => record.fileName)).toEqual(['inc.jpg']);
    expect(f.pipeline.getTarget()).toEqual({
      croppedPath: `${FOLDER}/inc.jpg`, metadataPath: target.metadataPath, capturedAt: new Date(still().capturedAt as string),
      geometry: WHOLE, sourceDimensions: { width: 640, height: 900 }, batchName: 'BATCH_20250102',
    });
  });

  it('leaves the batch out of the target when the sidecar has none', async () => {
    const f = pipeline_fixture();
    const target = incomplete(f, { batchName: undefined, batchId: undefined });
    await f.pipeline.repairCapture(still(), target, () => true);
    expect(f.pipeline.getTarget()).not.toHaveProperty('batchName');
  });

  it('fails when the stored record changed right after the repair', async () => {
    const f = pipeline_fixture();
    const target = incomplete(f);
    f.native.script('end_receipt_write', () => {
      const stored = sidecar_of(f.native, target.metadataPath);
      f.native.files.set(target.metadataPath, JSON.stringify({ ...stored, work: { ...stored.work, metadataVersion: stored.work.metadataVersion + 1 } }));
      return null;
    });
    await expect(f.pipeline.repairCapture(still(), target, () => true))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: '修復後的收據版本已變更，請重新整理' });
    expect(f.pipeline.getTarget()).toBeNull();
  });

  it.each([
    ['the caller stopped it', async (_f: ReturnType<typeof pipeline_fixture>) => () => false],
    ['the pipeline was disposed', async (f: ReturnType<typeof pipeline_fixture>) => { f.pipeline.dispose(); return () => true; }],
    ['the receipt is not in the restored folder', async (f: ReturnType<typeof pipeline_fixture>) => {
      f.native.allowed.add('/home/user/Other');
      await f.pipeline.restore('/home/user/Other', [PROVIDER], () => true);
      return () => true;
    }],
  ])('stops before any write when %s', async (_name, prepare) => {
    const f = pipeline_fixture();
    const target = incomplete(f);
    const isCurrent = await prepare(f);
    const before = f.native.files.get(target.metadataPath);
    await expect(f.pipeline.repairCapture(still(), target, isCurrent))
      .rejects.toEqual({ code: 'STORAGE_ABORTED', message: '收據修復操作已停止' });
    expect(f.native.files.get(target.metadataPath)).toBe(before);
    expect(f.native.named('save_photo')).toEqual([]);
  });

  it('refuses a target that is not a photo sidecar', async () => {
    const f = pipeline_fixture();
    const target = { ...incomplete(f), metadataPath: `${FOLDER}/../inc.jpg.json` };
    await expect(f.pipeline.repairCapture(still(), target, () => true))
      .rejects.toEqual({ code: 'INVALID_ARGUMENT', message: '收據修復路徑無效' });
  });
});

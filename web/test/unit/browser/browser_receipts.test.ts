// Photo storage over the browser facade, as the page wires it without a native bridge.
import { describe, expect, it } from 'vitest';
import { PhotoStorage } from '../../../src/receipts/photo_storage';
import { parse_receipt_sidecar } from '../../../src/receipts/receipt_sidecar';
import { parse_snapshot_path } from '../../../src/browser/snapshot_path';
import { as_storage_commands, browser_world, Stores, v4_ids } from '../../support/browser_harness';
import { CROP, jpeg, RECOGNISED } from '../../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();

function storage_of(world: ReturnType<typeof browser_world>) {
  const facade = world.tab();
  let folder: string | null = null;
  const storage = new PhotoStorage({
    commands: as_storage_commands(facade), ids: v4_ids('z'), clock: world.clock,
    getSaveDirectory: () => folder, persistSaveDirectory: async (chosen) => { folder = chosen; },
  });
  return { facade, storage };
}

describe('receipts in the browser store', () => {
  it('a saved receipt has its photo, its sidecar naming its own snapshot, and a complete audit', async () => {
    const world = browser_world();
    const { storage } = storage_of(world);
    const saved = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED });
    expect(saved.croppedPath).toBe('browser://photos/20250102_030405.jpg');
    const record = await world.get(Stores.metadata, saved.metadataPath) as { bytes: Uint8Array };
    const sidecar = parse_receipt_sidecar(new TextDecoder().decode(record.bytes));
    if (!sidecar.ok) throw new Error('the stored sidecar does not parse');
    const work = sidecar.value.work!;
    expect(work.captureStatus).toBe('ready');
    expect(parse_snapshot_path(work.snapshotPath)).toMatchObject({ receiptId: work.receiptId, contentRevision: 1 });
    expect(await world.get(Stores.photos, saved.croppedPath)).toMatchObject({ bytes: jpeg().bytes, mimeType: 'image/jpeg' });
    expect(await world.store().auditSnapshotReferences()).toMatchObject(
      { snapshotCount: 1, referencedCount: 1, unreferencedCount: 0, complete: true });
    const pages: string[] = [];
    for await (const page of storage.receiptMetadataPages('browser://photos', () => true)) pages.push(...page.map((e) => e.path));
    expect(pages).toEqual([saved.metadataPath]);
  });

  it('two captures of one second get two names; a re-cut retires the first snapshot, which then stays', async () => {
    const world = browser_world();
    const { storage, facade } = storage_of(world);
    const first = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED });
    const second = await storage.saveReceipt(jpeg(), AT, CROP, { ocr: RECOGNISED });
    expect(second.croppedPath).toBe('browser://photos/20250102_030405_2.jpg');
    const recut = await storage.overwriteReceipt({ absolutePath: first.croppedPath, capturedAt: AT }, jpeg([1, 2]), CROP,
      { ocr: RECOGNISED });
    expect(recut.work.contentRevision).toBe(2);
    await expect(facade.releasePhotoSnapshot(first.work.snapshotPath!)).rejects.toMatchObject({ code: 'SNAPSHOT_IN_USE' });
    expect(await world.store().auditSnapshotReferences()).toMatchObject({ snapshotCount: 3, referencedCount: 3, complete: true });
  });
});

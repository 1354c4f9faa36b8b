import { describe, expect, it } from 'vitest';
import { scan_receipt_metadata, is_scan_generation_change } from '../../../src/receipts/metadata_scan';
import { create_work_record } from '../../../src/receipts/work_record';
import { browser_world, json_record, Stores } from '../../support/browser_harness';

const FOLDER = 'browser://photos';
const sidecar_path = (n: number, folder = FOLDER) => `${folder}/20250102_110405_${String(n).padStart(3, '0')}.jpg.json`;
const text = (n: number) => JSON.stringify({ work: { ...create_work_record(`r-${n}`, 'none') } });

async function planted(count: number) {
  const world = browser_world();
  await world.put(Stores.metadata, ...Array.from({ length: count }, (_, n) => json_record(sidecar_path(n), text(n))));
  return world;
}

describe('browser metadata scans', () => {
  it('serves a folder\'s direct sidecars in pages of 64, the same page again for the same cursor', async () => {
    const world = await planted(130);
    await world.put(Stores.metadata,
      json_record(`${FOLDER}/sub/20250102_110405.jpg.json`, text(1)),
      json_record(`${FOLDER}/notes.txt.json`, text(1)),
      json_record('browser://photosX/20250102_110405.jpg.json', text(1)));
    const tab = world.tab();
    const { scanId, cursor } = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string; cursor: string };
    const first = await tab.readReceiptMetadataPage(scanId, cursor) as { entries: { path: string }[]; nextCursor: string; complete: boolean };
    expect(first.entries).toHaveLength(64);
    expect(first.complete).toBe(false);
    expect(await tab.readReceiptMetadataPage(scanId, cursor)).toEqual(first);
    const second = await tab.readReceiptMetadataPage(scanId, first.nextCursor) as typeof first;
    const third = await tab.readReceiptMetadataPage(scanId, second.nextCursor) as typeof first;
    expect([second.entries.length, third.entries.length, third.complete, third.nextCursor]).toEqual([64, 2, true, null]);
    expect([...first.entries, ...second.entries, ...third.entries].map((entry) => entry.path))
      .toEqual(Array.from({ length: 130 }, (_, n) => sidecar_path(n)));
    expect(await tab.validateReceiptMetadataScan(scanId)).toBe(true);
  });

  it('cuts a page at 2 MiB of path and content', async () => {
    const world = browser_world();
    const big = (n: number) => JSON.stringify({ ocrText: 'x'.repeat(900_000), n });
    await world.put(Stores.metadata, ...[0, 1, 2].map((n) => json_record(sidecar_path(n), big(n))));
    const entries = await world.tab().loadReceiptMetadata(FOLDER) as unknown[];
    expect(entries).toHaveLength(3);
    const tab = world.tab();
    const { scanId, cursor } = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string; cursor: string };
    const page = await tab.readReceiptMetadataPage(scanId, cursor) as { entries: unknown[] };
    expect(page.entries).toHaveLength(2);
  });

  it('refuses an unknown scan or cursor, a third open scan, and an expired scan', async () => {
    const world = await planted(1);
    const tab = world.tab();
    const position = { code: 'INVALID_ARGUMENT', message: '收據清單分頁已失效或不屬於此掃描，請重新讀取' };
    const a = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string; cursor: string };
    await expect(tab.readReceiptMetadataPage(a.scanId, 'other')).rejects.toMatchObject(position);
    await expect(tab.readReceiptMetadataPage('other', a.cursor)).rejects.toMatchObject(position);
    await tab.beginReceiptMetadataScan(FOLDER);
    await expect(tab.beginReceiptMetadataScan(FOLDER))
      .rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE', message: '收據清單掃描忙碌、逾時或已取消，原始資料已保留' });
    await tab.closeReceiptMetadataScan(a.scanId);
    const c = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string; cursor: string };
    world.clock.advance(4 * 60_000);
    await tab.readReceiptMetadataPage(c.scanId, c.cursor);
    world.clock.advance(4 * 60_000); // used 4 minutes ago: still open
    await tab.readReceiptMetadataPage(c.scanId, c.cursor);
    world.clock.advance(5 * 60_000);
    await expect(tab.readReceiptMetadataPage(c.scanId, c.cursor)).rejects.toMatchObject(position);
  });

  it.each([
    ['bytes that are not UTF-8', json_record(sidecar_path(5), new Uint8Array([0xff]))],
    ['a record with an unknown key', { ...json_record(sidecar_path(5), '{}'), extra: 1 }],
    ['a sidecar above 1 MiB', json_record(sidecar_path(5), `"${'x'.repeat(1024 * 1024)}"`)],
  ])('refuses a folder holding %s', async (_name, record) => {
    const world = await planted(2);
    await world.put(Stores.metadata, record);
    await expect(world.tab().beginReceiptMetadataScan(FOLDER))
      .rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE', message: '收據清單超出安全範圍或含有無法讀取的資料，原始資料已保留' });
  });

  it('a scan whose folder got a new sidecar meanwhile validates false, and the scan reader asks for a repeat', async () => {
    const world = await planted(3);
    const tab = world.tab();
    const pages: number[] = [];
    const scan = scan_receipt_metadata(tab, FOLDER, () => true);
    const first = await scan.next();
    pages.push((first.value as unknown[]).length);
    await tab.commitReceiptMetadata(sidecar_path(9), null, text(9));
    const ending = scan.next();
    await expect(ending).rejects.toSatisfy(is_scan_generation_change);
    const again: string[] = [];
    for await (const page of scan_receipt_metadata(tab, FOLDER, () => true)) again.push(...page.map((entry) => entry.path));
    expect([pages, again.length]).toEqual([[3], 4]);
  });

  it('a connection closed under the tab starts a new incarnation, which invalidates open scans', async () => {
    const world = await planted(1);
    const tab = world.tab();
    const { scanId } = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string };
    // another tab removes the database: the same generation (0) afterwards, but not the same store
    await new Promise<void>((resolve, reject) => {
      const request = world.indexedDb.factory.deleteDatabase('tallmarsh');
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error);
    });
    expect(await tab.validateReceiptMetadataScan(scanId)).toBe(false);
  });
});

import { describe, expect, it } from 'vitest';
import type { PhotoStorage } from '../../../src/receipts/photo_storage';
import { CROP, fake_storage, FOLDER, jpeg } from '../../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();
const always = () => true;

async function contents(storage: PhotoStorage, folder = FOLDER): Promise<Map<string, string>> {
  const seen = new Map<string, string>();
  const scan = storage.receiptMetadataPages(folder, always);
  for (let step = await scan.next(); !step.done; step = await scan.next()) {
    for (const entry of step.value) seen.set(entry.path, entry.content);
  }
  return seen;
}

async function folder_of_two() {
  const world = fake_storage();
  const a = await world.storage.saveReceipt(jpeg([1]), AT, CROP, { ocrProvider: 'windows-media-ocr' });
  const b = await world.storage.saveReceipt(jpeg([2]), AT + 1000, CROP, { ocrProvider: 'windows-media-ocr' });
  world.native.calls.length = 0;
  return { ...world, a: a.metadataPath, b: b.metadataPath };
}

const scans = (world: Awaited<ReturnType<typeof folder_of_two>>) => world.native.named('begin_receipt_metadata_scan').length;
const reads = (world: Awaited<ReturnType<typeof folder_of_two>>) =>
  world.native.named('read_receipt_metadata').map((call) => call.args['path']);

describe('scans shared by the readers of one start-up', () => {
  it('without a hold, every reader scans the folder', async () => {
    const world = await folder_of_two();
    await contents(world.storage);
    await contents(world.storage);
    expect(scans(world)).toBe(2);
  });

  it('while held, the readers that follow are served the first scan, as the folder is', async () => {
    const world = await folder_of_two();
    const release = world.storage.shareScans();
    const first = await contents(world.storage);
    expect(await contents(world.storage)).toEqual(first);
    expect(await contents(world.storage)).toEqual(first);
    expect([scans(world), reads(world)]).toEqual([1, []]);
    release();
    await contents(world.storage);
    expect(scans(world)).toBe(2);
  });

  it.each([
    ['a sidecar changed by a commit is read again and served as it now is', 'change'],
    ['a sidecar gone since the scan is left out', 'delete'],
    ['a new sidecar written meanwhile makes the next reader scan afresh', 'new'],
  ] as const)('%s', async (_name, write) => {
    const world = await folder_of_two();
    const release = world.storage.shareScans();
    await contents(world.storage);
    if (write === 'change') {
      await world.storage.repository.update(world.a, (current) => ({ ...current!, invoiceNumber: 'CD-87654321' }));
    } else if (write === 'delete') {
      await world.storage.repository.update(world.a, (current) => ({ ...current! }));
      world.native.files.delete(world.a);
    } else {
      await world.storage.saveReceipt(jpeg([3]), AT + 2000, CROP, { ocrProvider: 'windows-media-ocr' });
    }
    world.native.calls.length = 0;
    const served = await contents(world.storage);
    const fresh = new Map([...world.native.files].filter(([path, content]) =>
      path.endsWith('.jpg.json') && typeof content === 'string') as [string, string][]);
    expect(served).toEqual(fresh);
    expect(scans(world)).toBe(write === 'new' ? 1 : 0);
    if (write !== 'new') expect(reads(world)).toEqual([world.a]);
    release();
  });

  it('a scan of another folder is not served for this one', async () => {
    const world = await folder_of_two();
    const other = `${FOLDER}-other`;
    world.native.allowed.add(other);
    world.native.folders.add(other);
    const release = world.storage.shareScans();
    expect((await contents(world.storage, other)).size).toBe(0);
    expect((await contents(world.storage)).size).toBe(2);
    expect(scans(world)).toBe(2);
    release();
  });
});

import { describe, expect, it } from 'vitest';
import { read_scanned_sidecar, view_scanned_sidecar } from '../../../src/receipts/metadata_scan';
import type { PhotoStorage } from '../../../src/receipts/photo_storage';
import { without_recognised_text } from '../../../src/receipts/receipt_sidecar';
import { CROP, fake_storage, FOLDER, jpeg } from '../../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5).getTime();
const always = () => true;

/** The documents a reader of the folder's scan is handed, by path. */
async function contents(storage: PhotoStorage, folder = FOLDER): Promise<Map<string, unknown>> {
  const seen = new Map<string, unknown>();
  const scan = storage.receiptMetadataPages(folder, always);
  for (let step = await scan.next(); !step.done; step = await scan.next()) {
    for (const entry of step.value) {
      const read = read_scanned_sidecar(entry);
      seen.set(entry.path, read.ok ? read.value : read.error.code);
    }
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
      path.endsWith('.jpg.json') && typeof content === 'string')
      .map(([path, content]) => [path, without_recognised_text(JSON.parse(content as string) as Record<string, unknown>)]));
    expect(served).toEqual(fresh);
    expect(scans(world)).toBe(write === 'new' ? 1 : 0);
    if (write !== 'new') expect(reads(world)).toEqual([world.a]);
    release();
  });

  it('keeps each sidecar read once, without its recognised text, and hands each reader a copy of its own', async () => {
    const world = await folder_of_two();
    await world.storage.repository.update(world.a, (current) => ({ ...current!, ocrText: '統一發票'.repeat(200),
      ocr: { text: '統一發票'.repeat(200), confidence: 0.9, provider: 'windows-media-ocr', elapsedMs: 10, errorCode: null } }));
    const release = world.storage.shareScans();
    const first = await contents(world.storage);
    const document = first.get(world.a) as Record<string, unknown>;
    expect(document).not.toHaveProperty('ocrText');
    expect(document).not.toHaveProperty('ocr');
    expect(document).toMatchObject({ work: { receiptId: expect.any(String) } });
    // one reader changing what it was handed leaves the next one's untouched
    (document['work'] as Record<string, unknown>)['captureStatus'] = 'incomplete';
    expect(((await contents(world.storage)).get(world.a) as { work: { captureStatus: string } }).work.captureStatus).toBe('ready');
    release();
  });

  it('shows a reader that only reads the one shared document, which no reader can change', async () => {
    const world = await folder_of_two();
    const release = world.storage.shareScans();
    await contents(world.storage);
    const viewed = new Map<string, Record<string, unknown>>();
    const scan = world.storage.receiptMetadataPages(FOLDER, always);
    for (let step = await scan.next(); !step.done; step = await scan.next()) {
      for (const entry of step.value) {
        const view = view_scanned_sidecar(entry);
        const own = read_scanned_sidecar(entry);
        if (!view.ok || !own.ok) throw new Error('a sidecar of the folder did not read');
        expect(own.value).toEqual(view.value);
        expect(own.value).not.toBe(view.value);
        viewed.set(entry.path, view.value as Record<string, unknown>);
      }
    }
    const work = viewed.get(world.a)!['work'] as { upload: Record<string, unknown> };
    expect(() => { work.upload['status'] = 'uploaded'; }).toThrow(TypeError);
    expect(() => { (viewed.get(world.b)!)['category'] = 'garbage'; }).toThrow(TypeError);
    const again = await contents(world.storage);
    expect(again.get(world.a)).toMatchObject({ work: { upload: { status: work.upload['status'] } } });
    expect(again.get(world.b)).not.toHaveProperty('category', 'garbage');
    release();
  });

  it('a sidecar that does not read reaches every reader as the failure it is', async () => {
    const world = await folder_of_two();
    world.native.files.set(world.a, '{"work": ');
    const release = world.storage.shareScans();
    expect((await contents(world.storage)).get(world.a)).toBe('METADATA_CORRUPT');
    expect((await contents(world.storage)).get(world.a)).toBe('METADATA_CORRUPT');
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

import { describe, expect, it } from 'vitest';
import { MetaKeys } from '../../../src/browser/browser_database';
import { browser_world, json_record, photo_record, Stores } from '../../support/browser_harness';

function legacy_database(world: ReturnType<typeof browser_world>, records: unknown[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = world.indexedDb.factory.open('morrow-lux', 1);
    request.onupgradeneeded = () => {
      const store = request.result.createObjectStore('photos', { keyPath: 'path' });
      for (const record of records) store.put(record);
    };
    request.onsuccess = () => { request.result.close(); resolve(); };
    request.onerror = () => reject(request.error);
  });
}

const database_names = async (world: ReturnType<typeof browser_world>) =>
  (await world.indexedDb.factory.databases()).map((info) => info.name).sort();

describe('the copy from the former database', () => {
  it('copies photos and sidecars in pages without overwriting, once', async () => {
    const world = browser_world();
    const photos = Array.from({ length: 20 }, (_, n) => photo_record(`browser://photos/${String(n).padStart(2, '0')}.jpg`, [n], 5));
    await legacy_database(world, [...photos, json_record('browser://photos/00.jpg.json', '{"old":true}')]);
    await world.put(Stores.photos, photo_record('browser://photos/03.jpg', [99], 7));
    const tab = world.tab({ legacyDatabaseName: 'morrow-lux' });
    expect(await tab.readReceiptMetadata('browser://photos/00.jpg.json')).toBe('{"old":true}');
    expect(await tab.readPhotoBytes('browser://photos/19.jpg')).toEqual(new Uint8Array([19]));
    expect(await tab.readPhotoBytes('browser://photos/03.jpg')).toEqual(new Uint8Array([99]));
    expect(await world.get(Stores.photoIndex, 'browser://photos/05.jpg')).toEqual({ path: 'browser://photos/05.jpg', mimeType: 'image/jpeg', capturedAt: 5 });
    expect(await world.get(Stores.meta, MetaKeys.legacy)).toMatchObject({ done: true });
    expect(await world.get(Stores.meta, MetaKeys.generation)).toMatchObject({ generation: 1 });
  });

  it('a former database that does not exist is not created', async () => {
    const world = browser_world();
    await world.tab({ legacyDatabaseName: 'morrow-lux' }).readReceiptMetadata('browser://photos/a.jpg.json');
    expect(await database_names(world)).toEqual(['tallmarsh']);
    expect(await world.get(Stores.meta, MetaKeys.legacy)).toMatchObject({ done: true });
  });

  it('a record without a path or bytes stops the copy and keeps everything', async () => {
    const world = browser_world();
    await legacy_database(world, [photo_record('browser://photos/a.jpg'), { path: 'browser://photos/b.jpg', bytes: 'text' }]);
    const tab = world.tab({ legacyDatabaseName: 'morrow-lux' });
    await expect(tab.readPhotoBytes('browser://photos/a.jpg'))
      .rejects.toMatchObject({ code: 'STORAGE_ABORTED', message: '舊版照片資料格式無效，原始資料已保留' });
    expect(await world.get(Stores.photos, 'browser://photos/a.jpg')).toBeUndefined();
  });
});

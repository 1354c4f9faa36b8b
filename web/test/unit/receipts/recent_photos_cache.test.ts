import { describe, expect, it } from 'vitest';
import { find_local_storage, type StorageArea } from '../../../src/platform/local_storage';
import {
  LEGACY_RECENT_PHOTOS_KEY, RECENT_PHOTOS_KEY, RecentPhotosCache, recent_photos_under,
} from '../../../src/receipts/recent_photos_cache';

const NOW = new Date(2025, 5, 15, 12, 0, 0).getTime();
const day = 86_400_000;
const entry = (n: number, capturedAt = NOW - n * 1000, folder = '/p') =>
  ({ absolutePath: `${folder}/${n}.jpg`, fileName: `${n}.jpg`, overwritten: false, capturedAt });

function memory_storage(initial: Record<string, string> = {}): StorageArea & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial));
  return { items, getItem: (key) => items.get(key) ?? null, setItem: (key, value) => { items.set(key, value); } };
}

describe('RecentPhotosCache', () => {
  it('keeps 1000 entries, newest first, and drops those older than 3 calendar months', () => {
    const storage = memory_storage();
    const cache = new RecentPhotosCache(storage);
    const threeMonths = new Date(2025, 2, 15, 12, 0, 0).getTime();
    const list = cache.replaceAll([...Array.from({ length: 1001 }, (_, n) => entry(n)), entry(5000, threeMonths),
      entry(5001, threeMonths - day)], NOW);
    expect(list).toHaveLength(1000);
    expect(list[0]!.fileName).toBe('0.jpg');
    expect(list.some((item) => item.fileName === '5001.jpg')).toBe(false);
    expect(JSON.parse(storage.items.get(RECENT_PHOTOS_KEY)!)).toHaveLength(1000);
    const kept = cache.replaceAll([entry(5000, threeMonths), entry(5001, threeMonths - day)], NOW);
    expect(kept.map((item) => item.fileName)).toEqual(['5000.jpg']);
  });

  it('moves a path listed again to the top with its new capture time', () => {
    const cache = new RecentPhotosCache(memory_storage());
    cache.replaceAll([entry(1), entry(2)], NOW);
    const list = cache.add({ ...entry(2), batchName: 'B' }, NOW + 10);
    expect(list.map((item) => [item.fileName, item.capturedAt])).toEqual([['2.jpg', NOW + 10], ['1.jpg', NOW - 1000]]);
  });

  it('reads the legacy key once and writes it under the current one; keeps only well-formed entries', () => {
    const storage = memory_storage({ [LEGACY_RECENT_PHOTOS_KEY]: JSON.stringify([entry(1), { absolutePath: 7 }, 'x']) });
    const list = new RecentPhotosCache(storage).load(NOW);
    expect(list.map((item) => item.fileName)).toEqual(['1.jpg']);
    expect(JSON.parse(storage.items.get(RECENT_PHOTOS_KEY)!)).toHaveLength(1);
  });

  it.each([
    ['broken JSON', memory_storage({ [RECENT_PHOTOS_KEY]: '[{' })],
    ['an object', memory_storage({ [RECENT_PHOTOS_KEY]: '{}' })],
    ['no storage', null],
    ['a storage that throws', { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } }],
  ])('gives an empty list for %s and keeps working in memory', (_name, storage) => {
    const cache = new RecentPhotosCache(storage);
    expect(cache.load(NOW)).toEqual([]);
    expect(cache.add(entry(1), NOW)).toHaveLength(1);
    expect(cache.load(NOW)).toHaveLength(1);
  });

  it('filters the entries under a folder, whatever the separators', () => {
    const list = [entry(1, NOW, '/p'), entry(2, NOW, '/p/sub'), entry(3, NOW, '/pp'), { ...entry(4), absolutePath: 'C:\\p\\4.jpg' }];
    expect(recent_photos_under(list, '/p/').map((item) => item.fileName)).toEqual(['1.jpg', '2.jpg']);
    expect(recent_photos_under(list, 'C:\\p').map((item) => item.fileName)).toEqual(['4.jpg']);
    expect(recent_photos_under(list, null)).toHaveLength(4);
  });

  it('finds the page storage only where it can be used', () => {
    expect(find_local_storage({})).toBeNull();
    expect(find_local_storage({ get localStorage() { throw new Error('SecurityError'); } })).toBeNull();
    const area = memory_storage();
    expect(find_local_storage({ localStorage: area })).toBe(area);
  });
});

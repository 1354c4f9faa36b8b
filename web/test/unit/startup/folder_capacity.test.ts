// The folder's use of its two budgets through a session: each commit sets its sidecar's size,
// a new reading replaces them all, and the watch speaks only when the folder moves between
// having room, nearing a budget and reaching one.
import { describe, expect, it } from 'vitest';
import {
  folder_capacity_warning, FolderCapacityWatch, FOLDER_BYTES_WARNING_FROM, FOLDER_RECEIPT_LIMIT,
  FOLDER_SIDECAR_BYTE_LIMIT, FOLDER_WARNING_FROM, type FolderUse,
} from '../../../src/startup/folder_capacity';

const FOLDER = '/home/u/Pictures/TallMarsh';
const at = (n: number | string) => `${FOLDER}/${n}.jpg.json`;

/** `count` sidecars of `bytes` each. */
const sizes = (count: number, bytes = 1_000) => new Map(Array.from({ length: count }, (_, n) => [at(n), bytes]));

function watch(started: Map<string, number> | null) {
  const told: FolderUse[] = [];
  const capacity = new FolderCapacityWatch((use) => told.push(use));
  if (started !== null) capacity.start(FOLDER, started);
  return { capacity, told };
}

describe('FolderCapacityWatch', () => {
  it.each([
    ['crosses the receipts\' line in the session', sizes(FOLDER_WARNING_FROM - 2), [at('a'), at('b'), at('c')],
      [{ sidecars: FOLDER_WARNING_FROM, bytes: FOLDER_WARNING_FROM * 1_000 }]],
    ['was past the line at start-up (start-up warned)', sizes(FOLDER_WARNING_FROM), [at('a')], []],
    ['stays below the line', sizes(100), [at('a')], []],
    ['counts only the started folder', sizes(FOLDER_WARNING_FROM - 1), ['/home/u/other/a.jpg.json', `${FOLDER}/sub/a.jpg.json`], []],
    ['an update is no new receipt', sizes(FOLDER_WARNING_FROM - 1), [at(0), at(1), at(2)], []],
  ])('%s', (_case, started, written, expected) => {
    const { capacity, told } = watch(started);
    for (const path of written) capacity.written(path, 1_000);
    expect(told).toEqual(expected);
  });

  it('counts the bytes each commit adds, and an update by what it changed', () => {
    const below = FOLDER_BYTES_WARNING_FROM - 10_000;
    const { capacity, told } = watch(new Map([[at('big'), below]]));
    capacity.written(at('small'), 5_000);
    expect(told).toEqual([]);
    capacity.written(at('small'), 10_000);
    expect(told).toEqual([{ sidecars: 2, bytes: FOLDER_BYTES_WARNING_FROM }]);
    capacity.written(at('big'), below - 1);
    expect(told).toEqual([{ sidecars: 2, bytes: FOLDER_BYTES_WARNING_FROM }, { sidecars: 2, bytes: FOLDER_BYTES_WARNING_FROM - 1 }]);
  });

  it('tells of reaching the limit after nearing it', () => {
    const { capacity, told } = watch(sizes(FOLDER_RECEIPT_LIMIT - 1));
    capacity.written(at('last'), 1_000);
    expect(told.map((use) => use.sidecars)).toEqual([FOLDER_RECEIPT_LIMIT]);
  });

  it('follows a clean-up: the folder read anew counts what is left, and the warning goes', () => {
    const { capacity, told } = watch(sizes(FOLDER_WARNING_FROM + 10));
    capacity.recount(FOLDER, sizes(FOLDER_WARNING_FROM + 5));
    expect(told).toEqual([]);
    capacity.recount(FOLDER, sizes(9_000));
    expect(told).toEqual([{ sidecars: 9_000, bytes: 9_000_000 }]);
    capacity.recount('/home/u/other', sizes(FOLDER_WARNING_FROM));
    expect(told).toHaveLength(1);
    // The line is crossed again by the receipts that follow.
    for (let n = 0; n < FOLDER_WARNING_FROM - 9_000; n += 1) capacity.written(at(`new-${n}`), 1_000);
    expect(told.map((use) => use.sidecars)).toEqual([9_000, FOLDER_WARNING_FROM]);
  });

  it('counts nothing before start-up has read a folder', () => {
    const { capacity, told } = watch(null);
    capacity.written(at('a'), 1_000);
    capacity.start(FOLDER, sizes(FOLDER_WARNING_FROM - 1));
    capacity.written(at('b'), 1_000);
    expect(told.map((use) => use.sidecars)).toEqual([FOLDER_WARNING_FROM]);
  });

  it('counts again from a new folder\'s reading', () => {
    const { capacity, told } = watch(sizes(FOLDER_WARNING_FROM - 1));
    capacity.start('/home/u/new', new Map());
    capacity.written(at('a'), 1_000);
    capacity.written('/home/u/new/a.jpg.json', 1_000);
    expect(told).toEqual([]);
  });
});

describe('folder_capacity_warning', () => {
  const CURE = '請重新選擇儲存資料夾，新收據將存入新的資料夾。';
  it.each([
    [{ sidecars: FOLDER_WARNING_FROM - 1, bytes: FOLDER_BYTES_WARNING_FROM - 1 }, null],
    [{ sidecars: FOLDER_WARNING_FROM, bytes: 0 }, `此儲存資料夾已有 9,500 筆收據，接近 10,000 筆上限；達到上限後將無法在此資料夾儲存新收據。${CURE}`],
    [{ sidecars: FOLDER_RECEIPT_LIMIT, bytes: 0 }, `此儲存資料夾已有 10,000 筆收據，已達 10,000 筆上限，無法再在此資料夾儲存新收據。${CURE}`],
    [{ sidecars: 10, bytes: FOLDER_BYTES_WARNING_FROM },
      `此儲存資料夾的收據資料量已達單一資料夾上限的 95%；達到上限後將無法在此資料夾儲存新收據。${CURE}`],
    [{ sidecars: FOLDER_WARNING_FROM, bytes: FOLDER_SIDECAR_BYTE_LIMIT },
      `此儲存資料夾的收據資料量已達單一資料夾上限的 100%，無法再在此資料夾儲存新收據。${CURE}`],
  ])('%o', (use, message) => {
    expect(folder_capacity_warning(use, true)?.message ?? null).toBe(message);
  });

  it('offers the folder picker where there is one', () => {
    const use = { sidecars: FOLDER_WARNING_FROM, bytes: 0 };
    expect(folder_capacity_warning(use, true)?.actions).toEqual([{ actionId: 'choose-directory', label: '重新選擇資料夾' }]);
    expect(folder_capacity_warning(use, false)?.actions).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { FolderCapacityWatch, FOLDER_WARNING_FROM } from '../../../src/startup/folder_capacity';

const FOLDER = '/home/u/Pictures/TallMarsh';

function watch(started: number | null) {
  const warned: number[] = [];
  const capacity = new FolderCapacityWatch((sidecars) => warned.push(sidecars));
  if (started !== null) capacity.start(FOLDER, started);
  return { capacity, warned };
}

describe('FolderCapacityWatch', () => {
  it.each([
    ['crosses the line in the session', FOLDER_WARNING_FROM - 2, [`${FOLDER}/a.jpg.json`, `${FOLDER}/b.jpg.json`, `${FOLDER}/c.jpg.json`], [FOLDER_WARNING_FROM]],
    ['was past the line at start-up (start-up warned)', FOLDER_WARNING_FROM, [`${FOLDER}/a.jpg.json`], []],
    ['stays below the line', 100, [`${FOLDER}/a.jpg.json`], []],
    ['counts only the started folder', FOLDER_WARNING_FROM - 1, ['/home/u/other/a.jpg.json', `${FOLDER}/sub/a.jpg.json`], []],
  ])('%s', (_case, started, created, expected) => {
    const { capacity, warned } = watch(started);
    for (const path of created) capacity.created(path);
    expect(warned).toEqual(expected);
  });

  it('counts nothing before start-up has scanned a folder', () => {
    const { capacity, warned } = watch(null);
    capacity.created(`${FOLDER}/a.jpg.json`);
    capacity.start(FOLDER, FOLDER_WARNING_FROM - 1);
    capacity.created(`${FOLDER}/b.jpg.json`);
    expect(warned).toEqual([FOLDER_WARNING_FROM]);
  });

  it('counts again from a new folder\'s scan', () => {
    const { capacity, warned } = watch(FOLDER_WARNING_FROM - 1);
    capacity.start('/home/u/new', 0);
    capacity.created(`${FOLDER}/a.jpg.json`);
    capacity.created('/home/u/new/a.jpg.json');
    expect(warned).toEqual([]);
  });
});

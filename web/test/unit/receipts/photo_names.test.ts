import { describe, expect, it } from 'vitest';
import { is_path_in_folder, name_in_folder, same_photo_path } from '../../../src/receipts/photo_names';

// The scan, the repair target and the repair intent ask for a name directly in the folder; they
// read the path as is_path_in_folder does, so a name holding a back slash is judged alike.
describe('a name directly in a folder', () => {
  it.each([
    ['/home/u/Pictures/a.jpg.json', '/home/u/Pictures', 'a.jpg.json'],
    ['/home/u/Pictures/a.jpg.json', '/home/u/Pictures///', 'a.jpg.json'],
    ['/home/u/Pictures/sub/a.jpg.json', '/home/u/Pictures', null],
    ['/home/u/Pictures2/a.jpg.json', '/home/u/Pictures', null],
    ['/home/u/Pictures/', '/home/u/Pictures', null],
    ['/home/u/Pictures', '/home/u/Pictures', null],
    ['/home/u/a\\x.jpg.json', '/home/u/a', 'x.jpg.json'],
    ['/home/u/a\\b\\x.jpg.json', '/home/u/a', null],
    ['/home/u/a\\b\\x.jpg.json', '/home/u/a/b', 'x.jpg.json'],
    ['C:\\Users\\me\\x.jpg.json', 'C:/Users/me/', 'x.jpg.json'],
    ['/a.jpg.json', '/', 'a.jpg.json'],
  ])('%s in %s: %s', (path, folder, name) => {
    expect(name_in_folder(path, folder)).toBe(name);
    if (name !== null) expect(is_path_in_folder(path, folder)).toBe(true);
  });
});

describe('the same photo path', () => {
  it.each([
    ['/p/a.jpg', '/p/a.jpg', true],
    ['\\p\\a.jpg', '/p/a.jpg', true],
    ['C:/p/a.jpg', 'C:\\p\\a.jpg', true],
    ['/p/a.jpg', '/p/b.jpg', false],
    ['/p//a.jpg', '/p/a.jpg', false],
  ])('%s and %s: %s', (a, b, same) => {
    expect([same_photo_path(a, b), same_photo_path(b, a)]).toEqual([same, same]);
  });
});

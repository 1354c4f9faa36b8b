import { describe, expect, it } from 'vitest';
import { classified_handoff } from '../../../src/pipeline/classified_handoff';
import { DuplicateChecker, type DuplicateSettings } from '../../../src/pipeline/duplicate_checker';
import { PipelineState } from '../../../src/pipeline/pipeline_state';
import { is_path_in_folder } from '../../../src/receipts/photo_names';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { AppStateStore } from '../../../src/state/app_state_store';
import { MemoryUploadRecords } from '../../support/upload_fixture';

const folder = new MemoryUploadRecords();
const earlier = { ...folder.add('earlier'), invoicePeriod: '113年01-02月' };
const fresh = { ...folder.add('fresh'), invoicePeriod: '113年01-02月' };
const other = { ...folder.add('other', { invoiceNumber: 'CD87654321' }), invoicePeriod: '113年01-02月' };

const settings: DuplicateSettings = {
  currentBatchName: 'BATCH_A',
  duplicateCheck: { enabled: true, scope: 'current-batch', windowDays: 7 },
  duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: 7 },
};

function handoff_over(saveDirectory: string | null = '/photos') {
  const store = new AppStateStore();
  const held: string[] = [];
  const classified: string[] = [];
  let count = 0;
  const handoff = classified_handoff({
    getSaveDirectory: () => saveDirectory,
    checker: new DuplicateChecker({ getSettings: () => settings, getCandidates: () => [earlier, fresh, other] }),
    uploads: {
      holdDuplicate: async (record) => { held.push(record.fileName); },
      onPhotoClassified: async (record) => { classified.push(record.fileName); },
    },
    store,
    nextCount: () => ++count,
    clock: { now: () => 1234 },
  });
  return { store, held, classified, handoff };
}

describe('hand-off after classification', () => {
  it('holds a duplicate and raises one alert, however often it is classified again', async () => {
    const { store, held, classified, handoff } = handoff_over();
    for (let n = 0; n < 3; n += 1) await handoff(fresh);
    expect(held).toEqual(['fresh.jpg', 'fresh.jpg', 'fresh.jpg']);
    expect(classified).toEqual([]);
    expect(store.getState().duplicateAlerts).toEqual([{
      id: '1', receiptPath: '/photos/fresh.jpg', fileName: 'fresh.jpg', invoiceNumber: 'AB12345678', kind: 'local',
      matchedPath: '/photos/earlier.jpg', matchedFileName: 'earlier.jpg', matchedBatchNo: null, createdAt: 1234,
    }]);
    expect(store.getState().duplicateHighlight).toEqual({ receiptPath: '/photos/earlier.jpg', nonce: 2 });
  });

  it('gives a receipt without a match to the upload policy', async () => {
    const { store, held, classified, handoff } = handoff_over();
    await handoff(other);
    expect(classified).toEqual(['other.jpg']);
    expect(held).toEqual([]);
    expect(store.getState().duplicateAlerts).toEqual([]);
  });

  it.each([
    ['a receipt of another folder', '/elsewhere', fresh, []],
    ['a folder written with back slashes', '\\photos\\', other, ['other.jpg']],
    ['a receipt path written with back slashes', '/photos', { ...other, absolutePath: '\\photos\\other.jpg' }, ['other.jpg']],
    ['no save folder known', null, other, ['other.jpg']],
  ] as const)('%s', async (_name, saveDirectory, record, expected) => {
    const { held, classified, handoff } = handoff_over(saveDirectory);
    await handoff(record as RecentPhotoRecord);
    expect([...held, ...classified]).toEqual(expected);
  });
});

// One reading of "under the folder" for the pipeline, the hand-off, the scan and the recent list: a
// back slash reads as "/" on both sides, so a name holding one is judged alike everywhere.
describe('a path in a folder', () => {
  it.each([
    ['/home/u/Pictures/a.jpg.json', '/home/u/Pictures', true],
    ['/home/u/Pictures/a.jpg.json', '/home/u/Pictures///', true],
    ['/home/u/Pictures2/a.jpg.json', '/home/u/Pictures', false],
    ['/home/u/Pictures', '/home/u/Pictures', false],
    ['/home/u/a\\b/x.jpg.json', '/home/u/a/b', true],
    ['/home/u/a/b/x.jpg.json', '/home/u/a\\b', true],
    ['/home/u/a\\x.jpg.json', '/home/u/a', true],
    ['/home/u/ab/x.jpg.json', '/home/u/a\\b', false],
    ['C:\\Users\\me\\x.jpg.json', 'C:/Users/me/', true],
  ])('%s under %s: %s', (path, directory, expected) => {
    expect(is_path_in_folder(path, directory)).toBe(expected);
    const state = new PipelineState({ publish: () => undefined, onStatus: () => undefined });
    state.directory = directory;
    expect(state.inCurrentFolder(path)).toBe(expected);
  });
});

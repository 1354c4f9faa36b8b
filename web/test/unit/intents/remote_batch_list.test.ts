import { describe, expect, it } from 'vitest';
import { latest_remote_batch_time, merge_remote_batches, remote_batches_created_after } from '../../../src/intents/remote_batch_list';
import type { RemoteBatch } from '../../../src/settings/app_settings';

const batch = (batchNo: string, title: string, createdAt: string): RemoteBatch => ({ batchNo, title, createdAt });

describe('remote batch list functions', () => {
  it('merges by batch number, fetched entries winning, newest first', () => {
    const merged = merge_remote_batches(
      [batch('B1', 'old title', '2026-12-01T00:00:00Z'), batch('B2', 'two', '2026-12-03T00:00:00Z')],
      [batch('B1', 'new title', '2026-12-01T00:00:00Z'), batch('B3', 'three', '2026-12-02T00:00:00Z')]);
    expect(merged.map((entry) => [entry.batchNo, entry.title])).toEqual([['B2', 'two'], ['B3', 'three'], ['B1', 'new title']]);
  });

  it.each([
    [[], null],
    [[batch('B1', 'a', '2026-12-01T00:00:00Z'), batch('B2', 'b', '2026-12-09T00:00:00Z')], '2026-12-09T00:00:00Z'],
  ])('latest of %j is %s', (list, latest) => {
    expect(latest_remote_batch_time(list)).toBe(latest);
  });

  it.each([
    ['2026-12-14T23:30:00+08:00', '2026-12-14'],
    ['2026-12-14T01:30:00+08:00', '2026-12-13'],
    ['not a time', null],
    [null, null],
  ])('created-after date of %s is %s', (updatedAt, date) => {
    expect(remote_batches_created_after(updatedAt)).toBe(date);
  });
});

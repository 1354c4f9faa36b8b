import { describe, expect, it } from 'vitest';
import { SESSION_ENDED_MESSAGE, type PhotoWriteSession } from '../../src/bridge/native_facade';
import { bridge_harness } from '../support/harness';

const token = { receiptId: 'r1', contentRevision: 1 };

describe('withPhotoWrite', () => {
  it('runs the work in one session and carries its write id on the five write operations only', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('begin_receipt_write', () => 'w-1');
    for (const cmd of ['ensure_directory', 'save_photo', 'create_photo_snapshot', 'release_photo_snapshot',
      'commit_receipt_metadata', 'read_receipt_metadata', 'end_receipt_write']) {
      bridge.answers.set(cmd, () => (cmd === 'commit_receipt_metadata' ? { status: 'committed' } : null));
    }
    const result = await facade.withPhotoWrite(async (session) => {
      expect('withPhotoWrite' in session).toBe(false);
      await session.ensureDirectory('/d');
      await session.savePhoto('/d/a.jpg', new Uint8Array([1]), false);
      await session.createPhotoSnapshot('/d/a.jpg', token);
      await session.releasePhotoSnapshot('/s.jpg');
      await session.commitReceiptMetadata('/d/a.jpg.json', null, '{}');
      await session.readReceiptMetadata('/d/a.jpg.json');
      return 'done';
    });
    expect(result).toBe('done');
    const begin = bridge.named('begin_receipt_write')[0]?.args;
    expect(begin?.['operationId']).toBe('00000000-0000-4000-8000-000000000001');
    for (const cmd of ['ensure_directory', 'save_photo', 'create_photo_snapshot', 'release_photo_snapshot',
      'commit_receipt_metadata']) {
      expect(bridge.named(cmd)[0]?.args['writeId'], cmd).toBe('w-1');
    }
    expect(bridge.named('read_receipt_metadata')[0]?.args['writeId']).toBeUndefined();
    // the bytes go to the bridge as they are; the bridge tags them
    expect(bridge.named('save_photo')[0]?.args['bytes']).toEqual(new Uint8Array([1]));
    expect(bridge.named('commit_receipt_metadata')[0]?.args).toMatchObject({ path: '/d/a.jpg.json', expectedVersion: null, json: '{}' });
    expect(bridge.named('end_receipt_write').map((c) => c.args['writeId'])).toEqual(['w-1']);
  });

  it('rejects write operations after the work returned, without calling the back end', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('begin_receipt_write', () => 'w-1');
    bridge.answers.set('end_receipt_write', () => null);
    let kept: PhotoWriteSession | undefined;
    await facade.withPhotoWrite(async (session) => { kept = session; });
    const before = bridge.calls.length;
    await expect(kept!.savePhoto('/a.jpg', new Uint8Array(), true)).rejects.toEqual(
      { code: 'STORAGE_OWNER_CHANGED', message: SESSION_ENDED_MESSAGE });
    await expect(kept!.commitReceiptMetadata('/a.jpg.json', 1, '{}')).rejects.toMatchObject({ code: 'STORAGE_OWNER_CHANGED' });
    expect(bridge.calls.length).toBe(before);
  });

  it('ends the session after failed work, ignores a failing end and rethrows the work error', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('begin_receipt_write', () => 'w-1');
    bridge.answers.set('end_receipt_write', () => Promise.reject({ code: 'STORAGE_UNAVAILABLE', message: 'x' }));
    const failure = { code: 'PHOTO_WRITE_FAILED', message: '寫入失敗' };
    await expect(facade.withPhotoWrite(async () => { throw failure; })).rejects.toBe(failure);
    expect(bridge.named('end_receipt_write')).toHaveLength(1);
  });

  it('fails successful work when the session cannot be ended', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('begin_receipt_write', () => 'w-1');
    bridge.answers.set('end_receipt_write', () => Promise.reject({ code: 'STORAGE_UNAVAILABLE', message: '鎖' }));
    await expect(facade.withPhotoWrite(async () => 1)).rejects.toEqual({ code: 'STORAGE_UNAVAILABLE', message: '鎖' });
  });

  it.each([
    ['an error record is final', [{ code: 'STORAGE_UNAVAILABLE', message: '鎖' }], 1, { code: 'STORAGE_UNAVAILABLE', message: '鎖' }],
    ['a record with an unknown code is final too', [{ code: 'LOCK_GONE', message: 'x' }], 1,
      { code: 'UNKNOWN', message: '執行系統指令 begin_receipt_write 失敗' }],
    ['a lost reply is asked once more with the same operation id', [new Error('connection lost'), 'again'], 2, null],
    ['a malformed answer is asked once more and then fails', [42, 43], 2, { code: 'UNKNOWN' }],
    ['two refusals fail', ['refused', 'refused'], 2, { code: 'UNKNOWN', message: 'refused' }],
  ])('write-session start: %s', async (_name, replies, calls, error) => {
    const { bridge, facade } = bridge_harness();
    const queue = [...replies];
    bridge.answers.set('begin_receipt_write', () => {
      const next = queue.shift();
      if (next === 'again') return 'w-2';
      if (typeof next === 'object' || typeof next === 'string') return Promise.reject(next);
      return next;
    });
    bridge.answers.set('end_receipt_write', () => null);
    const run = facade.withPhotoWrite(async () => 'ok');
    if (error) await expect(run).rejects.toMatchObject(error); else await expect(run).resolves.toBe('ok');
    const begins = bridge.named('begin_receipt_write');
    expect(begins).toHaveLength(calls);
    expect(new Set(begins.map((c) => c.args['operationId'])).size).toBe(1);
    expect(new Set(begins.map((c) => c.args['diagnosticOperationId'])).size).toBe(calls);
  });
});

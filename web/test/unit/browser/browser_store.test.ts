import { describe, expect, it } from 'vitest';
import { MetaKeys } from '../../../src/browser/browser_database';
import { SIDECAR_LIMIT_BYTES } from '../../../src/browser/browser_store';
import { reader_lock_name, with_reader_claim } from '../../../src/browser/snapshot_readers';
import { create_work_record, type ReceiptWorkRecord } from '../../../src/receipts/work_record';
import { browser_world, json_record, MemoryLocks, photo_record, Stores, v4_ids } from '../../support/browser_harness';

const PHOTO = 'browser://photos/20250102_110405.jpg';
const SIDECAR = `${PHOTO}.json`;
const TOKEN = { receiptId: 'r-1', contentRevision: 1 };

function sidecar_text(version: number, changes: Partial<ReceiptWorkRecord> = {}, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ ...extra, work: { ...create_work_record('r-1', 'none'), metadataVersion: version, ...changes } });
}

const generation = async (world: ReturnType<typeof browser_world>) =>
  ((await world.get(Stores.meta, MetaKeys.generation)) as { generation: number }).generation;

describe('browser sidecar commits', () => {
  it('commits only over the version it names, and each commit moves the generation', async () => {
    const world = browser_world();
    const tab = world.tab();
    expect(await tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))).toEqual({ status: 'committed' });
    expect(await tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))).toEqual({ status: 'conflict' });
    expect(await tab.commitReceiptMetadata(SIDECAR, 2, sidecar_text(3))).toEqual({ status: 'conflict' });
    expect(await tab.commitReceiptMetadata(SIDECAR, 1, sidecar_text(2))).toEqual({ status: 'committed' });
    expect(JSON.parse((await tab.readReceiptMetadata(SIDECAR))!).work.metadataVersion).toBe(2);
    expect(await generation(world)).toBe(2);
  });

  it('a stored sidecar without a work record is version 0', async () => {
    const world = browser_world();
    await world.put(Stores.metadata, json_record(SIDECAR, '{"timestamp":null}'));
    const tab = world.tab();
    expect(await tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))).toEqual({ status: 'conflict' });
    expect(await tab.commitReceiptMetadata(SIDECAR, 0, sidecar_text(1))).toEqual({ status: 'committed' });
  });

  it('refuses a text that fails the commit check before touching the store', async () => {
    const world = browser_world();
    const tab = world.tab();
    await expect(tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(2))).rejects.toMatchObject({ code: 'METADATA_CORRUPT' });
    await expect(tab.commitReceiptMetadata(SIDECAR, null, 'not json')).rejects.toMatchObject({ code: 'METADATA_CORRUPT' });
    await expect(tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1, {}, { ocrText: 'x'.repeat(SIDECAR_LIMIT_BYTES) })))
      .rejects.toMatchObject({ code: 'METADATA_CORRUPT', message: '收據資料超過 1 MiB 支援上限，原始資料已保留' });
    await expect(tab.commitReceiptMetadata('browser://photos/a.txt', null, sidecar_text(1)))
      .rejects.toMatchObject({ code: 'INVALID_ARGUMENT', message: '收據資料必須使用 JSON 檔案' });
    expect(await world.get(Stores.metadata, SIDECAR)).toBeUndefined();
  });

  // A stored text that cannot be read is never taken for "no sidecar" or "version 0" and replaced.
  it.each([
    ['bytes that are not UTF-8', new Uint8Array([0x7b, 0xff, 0x7d]), 'METADATA_CORRUPT'],
    ['text that does not parse', new TextEncoder().encode('{"work":'), 'METADATA_CORRUPT'],
    ['a work record that is not one', new TextEncoder().encode('{"work":{"schemaVersion":9}}'), 'METADATA_CORRUPT'],
    ['more than 1 MiB', new TextEncoder().encode(sidecar_text(1, {}, { ocrText: 'x'.repeat(SIDECAR_LIMIT_BYTES) })), 'METADATA_CORRUPT'],
  ])('a commit over stored %s fails and keeps it', async (_name, bytes, code) => {
    const world = browser_world();
    await world.put(Stores.metadata, json_record(SIDECAR, bytes));
    const tab = world.tab();
    for (const expected of [null, 0, 1]) {
      await expect(tab.commitReceiptMetadata(SIDECAR, expected, sidecar_text((expected ?? 0) + 1)))
        .rejects.toMatchObject({ code });
    }
    // Compared as one buffer: an element-wise deep equality of a 1 MiB array takes many seconds.
    const kept = ((await world.get(Stores.metadata, SIDECAR)) as { bytes: Uint8Array }).bytes;
    expect(Buffer.from(kept).equals(bytes)).toBe(true);
    expect(await generation(world)).toBe(0);
  });

  it.each([
    ['bytes that are not UTF-8', 'STORAGE_UNAVAILABLE', new Uint8Array([0xc3])],
    ['more than 1 MiB', 'METADATA_CORRUPT', new Uint8Array(SIDECAR_LIMIT_BYTES + 1).fill(0x20)],
  ])('reading a stored sidecar of %s fails with %s', async (_name, code, bytes) => {
    const world = browser_world();
    await world.put(Stores.metadata, json_record(SIDECAR, bytes));
    await expect(world.tab().readReceiptMetadata(SIDECAR)).rejects.toMatchObject({ code });
  });

  it('reads an absent sidecar as null and refuses a path that is not JSON', async () => {
    const tab = browser_world().tab();
    expect(await tab.readReceiptMetadata(SIDECAR)).toBeNull();
    await expect(tab.readReceiptMetadata(PHOTO)).rejects.toMatchObject({ code: 'INVALID_ARGUMENT' });
  });
});

describe('browser photo saves', () => {
  it('writes without overwrite once, keeps the first capture time and indexes the photo', async () => {
    const world = browser_world();
    const tab = world.tab();
    expect(await tab.savePhoto(PHOTO, new Uint8Array([1]), false))
      .toEqual({ absolutePath: PHOTO, fileName: '20250102_110405.jpg', overwritten: false });
    const first = world.clock.now();
    world.clock.advance(5000);
    await expect(tab.savePhoto(PHOTO, new Uint8Array([2]), false))
      .rejects.toMatchObject({ code: 'PHOTO_WRITE_FAILED', message: '目標檔案已存在且未允許覆蓋' });
    expect(await tab.savePhoto(PHOTO, new Uint8Array([3]), true)).toMatchObject({ overwritten: true });
    expect(await world.get(Stores.photos, PHOTO)).toEqual({ ...photo_record(PHOTO, [3], first) });
    expect(await world.get(Stores.photoIndex, PHOTO)).toEqual({ path: PHOTO, mimeType: 'image/jpeg', capturedAt: first });
    expect(await tab.readPhotoBytes(PHOTO)).toEqual(new Uint8Array([3]));
  });

  it.each([
    ['a snapshot path', 'browser://work/r-1/1/a0000000-0000-4000-8000-000000000001.jpg', 'INVALID_ARGUMENT', '處理影像不可覆寫'],
    ['a relative path', 'photo.jpg', 'INVALID_ARGUMENT', '目標檔名無效'],
    ['a ".." component', 'browser://photos/../x.jpg', 'INVALID_ARGUMENT', '目標檔名無效'],
    ['another extension', 'browser://photos/x.gif', 'INVALID_ARGUMENT', '目標檔名無效'],
  ])('refuses %s', async (_name, path, code, message) => {
    await expect(browser_world().tab().savePhoto(path, new Uint8Array([1]), true)).rejects.toMatchObject({ code, message });
  });

  it('a ".json" path goes to the sidecars and moves the generation', async () => {
    const world = browser_world();
    await world.tab().savePhoto(SIDECAR, new TextEncoder().encode('{}'), false);
    expect(await world.get(Stores.metadata, SIDECAR)).toMatchObject({ mimeType: 'application/json' });
    expect(await world.get(Stores.photos, SIDECAR)).toBeUndefined();
    expect(await generation(world)).toBe(1);
  });
});

describe('browser snapshots', () => {
  it('copies a photo to a path of its receipt revision, and reads it under a shared lock and a claim', async () => {
    const world = browser_world();
    const tab = world.tab();
    await tab.savePhoto(PHOTO, new Uint8Array([9, 8]), false);
    const snapshot = await tab.createPhotoSnapshot(PHOTO, TOKEN);
    expect(snapshot).toMatch(/^browser:\/\/work\/r-1\/1\/[0-9a-f-]{36}\.jpg$/);
    expect(await world.get(Stores.photoIndex, snapshot)).toBeUndefined();
    expect(await tab.readPhotoBytes(snapshot)).toEqual(new Uint8Array([9, 8]));
    expect(world.locks.requested).toEqual([{ name: reader_lock_name('tallmarsh', snapshot), mode: 'shared' }]);
    expect(await world.get(Stores.readers, snapshot)).toBeUndefined(); // the claim is gone after the read
  });

  it.each([
    ['with Web Locks', new MemoryLocks(), /^l:reader:[0-9a-f-]{36}$/],
    ['without Web Locks', null, /^u:reader:[0-9a-f-]{36}$/],
  ])('a read %s holds a claim of its kind while it runs', async (_name, locks, form) => {
    const log: string[] = [];
    const value = await with_reader_claim({ locks, ids: v4_ids(), databaseName: 'db', readerId: 'reader' }, 'p', {
      add: async (claim) => { log.push(`add ${claim}`); },
      remove: async (claim) => { log.push(`remove ${claim}`); },
    }, async () => { log.push('read'); return 7; });
    expect(value).toBe(7);
    const claim = log[0]!.slice('add '.length);
    expect(claim).toMatch(form);
    expect(log).toEqual([`add ${claim}`, 'read', `remove ${claim}`]);
  });

  it('names the lock after both hashes', () => {
    expect(reader_lock_name('tallmarsh', 'a')).toMatch(/^tallmarsh:browser-reader:v1:[0-9a-f]{8}:[0-9a-f]{8}$/);
    expect(reader_lock_name('', '')).toBe('tallmarsh:browser-reader:v1:811c9dc5:811c9dc5');
  });

  it.each([
    ['a bad token', PHOTO, { receiptId: 'r 1', contentRevision: 1 }, 'INVALID_ARGUMENT', '收據版本識別無效'],
    ['revision 0', PHOTO, { receiptId: 'r-1', contentRevision: 0 }, 'INVALID_ARGUMENT', '收據版本識別無效'],
    ['a source that is not a photo', SIDECAR, TOKEN, 'INVALID_ARGUMENT', '處理影像格式無效'],
    ['a missing source', 'browser://photos/none.png', TOKEN, 'FILE_NOT_FOUND', '收據檔案不存在'],
  ])('refuses a snapshot of %s', async (_name, source, token, code, message) => {
    await expect(browser_world().tab().createPhotoSnapshot(source, token)).rejects.toMatchObject({ code, message });
  });

  async function with_snapshot(sidecarExtra: (snapshot: string) => Record<string, unknown> | null) {
    const world = browser_world();
    const tab = world.tab();
    await tab.savePhoto(PHOTO, new Uint8Array([1]), false);
    const snapshot = await tab.createPhotoSnapshot(PHOTO, TOKEN);
    const extra = sidecarExtra(snapshot);
    if (extra) await tab.commitReceiptMetadata(SIDECAR, null, JSON.stringify({ ...extra, work: { ...create_work_record('r-1', 'none'), ...extra['work'] as object } }));
    return { world, tab, snapshot };
  }

  it.each([
    ['named by no sidecar', () => null, null],
    ['named only by an unrelated sidecar', () => ({ work: { snapshotPath: null } }), null],
    ['named by the work record', (s: string) => ({ work: { snapshotPath: s } }), 'SNAPSHOT_IN_USE'],
    ['named among retired snapshots', (s: string) => ({ retiredSnapshots: [s] }), 'SNAPSHOT_IN_USE'],
    ['kept when a sidecar names a missing snapshot', () => ({ retiredSnapshots: ['browser://work/r-1/1/a0000000-0000-4000-8000-0000000000ff.jpg'] }),
      'STORAGE_UNAVAILABLE'],
    ['kept when a sidecar has 10001 retired snapshots', (s: string) => ({ retiredSnapshots: Array.from({ length: 10_001 }, () => s) }),
      'STORAGE_UNAVAILABLE'],
  ])('release of a snapshot %s', async (_name, extra, code) => {
    const { world, tab, snapshot } = await with_snapshot(extra);
    const release = tab.releasePhotoSnapshot(snapshot);
    if (code === null) {
      await release;
      expect(await world.get(Stores.photos, snapshot)).toBeUndefined();
    } else {
      await expect(release).rejects.toMatchObject({ code });
      expect(await world.get(Stores.photos, snapshot)).toBeDefined();
    }
  });

  it('a stored reader claim keeps the snapshot, answered as the native lease is: try again later', async () => {
    const { world, tab, snapshot } = await with_snapshot(() => null);
    await world.put(Stores.readers, { path: snapshot, version: 1, claims: ['l:x:y'] });
    await expect(tab.releasePhotoSnapshot(snapshot))
      .rejects.toMatchObject({ code: 'SNAPSHOT_IN_USE', message: '處理影像仍在使用中，請稍後重試' });
  });

  it('refuses a read claim past 10000 and a release path of another form', async () => {
    const { world, tab, snapshot } = await with_snapshot(() => null);
    await world.put(Stores.readers, { path: snapshot, version: 1, claims: Array.from({ length: 10_000 }, (_, i) => `u:a:${i}`) });
    await expect(tab.readPhotoBytes(snapshot)).rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE', message: '處理影像讀取權記錄無法確認，影像已保留' });
    await expect(tab.releasePhotoSnapshot(PHOTO)).rejects.toMatchObject({ code: 'INVALID_ARGUMENT', message: '處理影像路徑無效' });
  });
});

describe('the writer lease between tabs', () => {
  it('a second tab that writes takes the lease; the first tab\'s next write fails', async () => {
    const world = browser_world();
    const first = world.tab();
    const second = world.tab();
    await first.savePhoto(PHOTO, new Uint8Array([1]), false);
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 1, active: true });
    await second.ensureDirectory('browser://photos');
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 2, active: true });
    const owner = { code: 'STORAGE_OWNER_CHANGED', message: '儲存權已由另一個分頁接管，請重新載入後再試' };
    await expect(first.savePhoto('browser://photos/b.jpg', new Uint8Array([1]), false)).rejects.toMatchObject(owner);
    await expect(first.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))).rejects.toMatchObject(owner);
    await expect(first.ensureDirectory('browser://photos')).rejects.toMatchObject(owner);
    expect(await world.get(Stores.photos, 'browser://photos/b.jpg')).toBeUndefined();
    // reads go on in the tab that lost the lease
    expect(await first.readPhotoBytes(PHOTO)).toEqual(new Uint8Array([1]));
  });

  it('two first writes of one tab at once make one claim', async () => {
    const world = browser_world();
    const store = world.store();
    await Promise.all([store.savePhoto(PHOTO, new Uint8Array([1]), false), store.savePhoto('browser://photos/b.jpg', new Uint8Array([1]), false)]);
    await store.savePhoto('browser://photos/c.jpg', new Uint8Array([1]), false);
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 1, active: true });
  });

  it('closing marks the lease inactive; a closed tab cannot write', async () => {
    const world = browser_world();
    const tab = world.tab();
    await tab.ensureDirectory('browser://photos');
    await tab.close();
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 1, active: false });
    await expect(tab.savePhoto(PHOTO, new Uint8Array([1]), false)).rejects.toMatchObject({ code: 'STORAGE_OWNER_CHANGED' });
    const next = world.tab();
    await next.savePhoto(PHOTO, new Uint8Array([1]), false);
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 2, active: true });
  });

  it('closing leaves a lease that another tab took', async () => {
    const world = browser_world();
    const first = world.tab();
    await first.ensureDirectory('browser://photos');
    await world.tab().ensureDirectory('browser://photos');
    await first.close();
    expect(await world.get(Stores.meta, MetaKeys.writer)).toMatchObject({ epoch: 2, active: true });
  });
});

describe('the photo write session', () => {
  it('routes writes inside the session, refuses a release, and ends with the work', async () => {
    const tab = browser_world().tab();
    let kept: Parameters<Parameters<typeof tab.withPhotoWrite>[0]>[0] | null = null;
    const snapshot = await tab.withPhotoWrite(async (session) => {
      kept = session;
      await session.savePhoto(PHOTO, new Uint8Array([1]), false);
      await session.commitReceiptMetadata(SIDECAR, null, sidecar_text(1));
      const made = await session.createPhotoSnapshot(PHOTO, TOKEN);
      await expect(session.releasePhotoSnapshot(made))
        .rejects.toMatchObject({ code: 'SNAPSHOT_IN_USE', message: '拍攝作業尚未結束，已保留處理影像' });
      return made;
    });
    expect(await tab.readPhotoBytes(snapshot)).toEqual(new Uint8Array([1]));
    const ended = { code: 'STORAGE_OWNER_CHANGED', message: '此儲存作業已結束，請重新操作' };
    await expect(kept!.savePhoto(PHOTO, new Uint8Array([2]), true)).rejects.toMatchObject(ended);
    await expect(kept!.readReceiptMetadata(SIDECAR)).rejects.toMatchObject(ended);
  });

  it('writes outside the session wait for it', async () => {
    const reached: string[] = [];
    const tab = browser_world().tab({}, ({ store }) => {
      const save = store.savePhoto.bind(store);
      store.savePhoto = (path, bytes, overwrite) => {
        reached.push(path);
        return save(path, bytes, overwrite);
      };
    });
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => { release = resolve; });
    let saved!: () => void;
    const sessionSaved = new Promise<void>((resolve) => { saved = resolve; });
    const session = tab.withPhotoWrite(async (s) => {
      await s.savePhoto(PHOTO, new Uint8Array([1]), false);
      saved();
      await gate;
      order.push('session');
    });
    const outside = tab.savePhoto('browser://photos/b.jpg', new Uint8Array([1]), false).then(() => order.push('outside'));
    // Called after the session began, the outside write would have reached the store long
    // before the session's own write completed, had it not waited.
    await sessionSaved;
    expect(reached).toEqual([PHOTO]);
    release();
    await Promise.all([session, outside]);
    expect(order).toEqual(['session', 'outside']);
    expect(reached).toEqual([PHOTO, 'browser://photos/b.jpg']);
  });
});

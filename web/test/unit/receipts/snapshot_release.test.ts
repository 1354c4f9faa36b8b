import { describe, expect, it } from 'vitest';
import { SNAPSHOT_RELEASE_KEY } from '../../../src/receipts/snapshot_release_ledger';
import { photo_file_name } from '../../../src/receipts/photo_names';
import { FakeNative } from '../../support/fake_native';
import { AT, CROP, FOLDER, sidecar_of, still } from '../../support/pipeline_fixture';
import { memory_area, release_flow } from '../../support/release_flow';

const PHOTO = `${FOLDER}/${photo_file_name(AT, 'image/jpeg')}`;
const SIDECAR = `${PHOTO}.json`;
const DOUBT = { code: 'STORAGE_UNAVAILABLE', message: '無法確認處理影像已不再使用，已保留影像，請稍後重試' };
const owed = (area: ReturnType<typeof memory_area>) => JSON.parse(area.map.get(SNAPSHOT_RELEASE_KEY) ?? '[]') as string[];

async function captured(native = new FakeNative(), options: Parameters<typeof release_flow>[1] = {}) {
  const flow = release_flow(native, options);
  flow.releaser.resume();
  await flow.pipeline.capture(still(), CROP);
  await flow.settle();
  return flow;
}

describe('processing copies are freed once nothing needs them', () => {
  it('uploads off: after recognition the copy is released and its file is gone', async () => {
    const flow = await captured();
    const stored = sidecar_of(flow.native, SIDECAR);
    expect(stored.work).toMatchObject({ snapshotPath: null, ocr: { status: 'succeeded' }, upload: { status: 'awaiting_confirmation' } });
    expect(flow.native.named('create_photo_snapshot')).toHaveLength(1);
    expect(flow.native.named('release_photo_snapshot').map((call) => call.args['snapshotPath']))
      .toEqual([expect.stringContaining('/fake/receipt-work/')]);
    expect(flow.snapshotFiles()).toEqual([]);
    expect(owed(flow.area)).toEqual([]);
    expect(flow.errors).toEqual([]);
  });

  it('after an upload settles the copy it sent is released', async () => {
    const flow = await captured(new FakeNative(), { uploads: { uploadEnabled: true } });
    expect(flow.sent).toHaveLength(1);
    expect(flow.sent[0]!.bytes).toEqual(flow.native.files.get(PHOTO));
    expect(sidecar_of(flow.native, SIDECAR).work).toMatchObject({ snapshotPath: null, upload: { status: 'uploaded' } });
    expect(flow.native.named('release_photo_snapshot').map((call) => call.args['snapshotPath'])).toEqual([flow.sent[0]!.filePath]);
    expect(flow.snapshotFiles()).toEqual([]);
  });

  it('an upload whose outcome is unknown keeps its copy, also through a restart', async () => {
    const native = new FakeNative();
    const area = memory_area();
    const flow = release_flow(native, { uploads: { uploadEnabled: true }, area });
    flow.answerUploads(() => { throw { code: 'UPLOAD_OUTCOME_UNKNOWN', message: '上傳結果不明' }; });
    flow.releaser.resume();
    await flow.pipeline.capture(still(), CROP);
    await flow.settle();
    const stored = sidecar_of(native, SIDECAR).work;
    expect(stored.upload).toMatchObject({ status: 'retry_wait', requestContext: { batchNo: 'BATCH_20250102' } });
    expect(flow.snapshotFiles()).toEqual([stored.snapshotPath]);
    flow.uploads.dispose();

    // The user ignores it: nothing more is sent, but the service may hold that copy already.
    const later = release_flow(native, { uploads: { uploadEnabled: false }, area });
    later.releaser.resume();
    await later.uploads.ignoreUpload(PHOTO);
    await later.uploads.restore();
    await later.settle();
    expect(sidecar_of(native, SIDECAR).work).toMatchObject({ snapshotPath: stored.snapshotPath, upload: { status: 'ignored' } });
    expect(native.named('release_photo_snapshot')).toEqual([]);
    expect(later.snapshotFiles()).toEqual([stored.snapshotPath]);
  });

  it('a retry after the release makes a new copy from the photo and uploads the same photo', async () => {
    const flow = release_flow(new FakeNative(), { uploads: { uploadEnabled: true } });
    flow.answerUploads(() => { throw { code: 'UPLOAD_REJECTED', message: '拒絕' }; });
    flow.releaser.resume();
    await flow.pipeline.capture(still(), CROP);
    await flow.settle();
    // A terminal failure: nothing arrived, so the copy goes; the user's retry needs one again.
    expect(sidecar_of(flow.native, SIDECAR).work).toMatchObject({ snapshotPath: null, upload: { status: 'failed' } });
    expect(flow.snapshotFiles()).toEqual([]);

    flow.answerUploads(() => ({ available_points: 100 }));
    await flow.uploads.retryUpload(PHOTO);
    await flow.settle();
    const [rejected, again] = flow.sent;
    expect(flow.sent).toHaveLength(2);
    expect(again!.filePath).not.toBe(rejected!.filePath);
    expect(rejected!.bytes).toEqual(flow.native.files.get(PHOTO));
    expect(again!.bytes).toEqual(flow.native.files.get(PHOTO));
    expect(sidecar_of(flow.native, SIDECAR).work).toMatchObject({ snapshotPath: null, upload: { status: 'uploaded' } });
    expect(flow.snapshotFiles()).toEqual([]);
  });

  it('a failed release changes nothing on disk and is retried at the next start', async () => {
    const native = new FakeNative();
    const area = memory_area();
    native.fault('release_photo_snapshot', { error: DOUBT });
    const flow = await captured(native, { area });
    const copy = native.named('release_photo_snapshot')[0]!.args['snapshotPath'];
    expect(flow.snapshotFiles()).toEqual([copy]);
    expect(owed(area)).toEqual([copy]);
    expect(sidecar_of(native, SIDECAR).work.snapshotPath).toBeNull();

    const restarted = release_flow(native, { area });
    restarted.releaser.resume();
    await restarted.settle();
    expect(restarted.snapshotFiles()).toEqual([]);
    expect(owed(area)).toEqual([]);
  });

  it('an owed release that a sidecar names again is dropped from the notes and the copy stays', async () => {
    const native = new FakeNative();
    const area = memory_area();
    const flow = await captured(native, { area });
    const copy = native.named('release_photo_snapshot')[0]!.args['snapshotPath'] as string;
    native.files.set(copy, new Uint8Array([1]));
    const document = sidecar_of(native, SIDECAR);
    native.files.set(SIDECAR, JSON.stringify({ ...document, retiredSnapshots: [copy] }));
    area.setItem(SNAPSHOT_RELEASE_KEY, JSON.stringify([copy]));

    const restarted = release_flow(native, { area });
    restarted.releaser.resume();
    await restarted.settle();
    expect(restarted.snapshotFiles()).toEqual([copy]);
    expect(owed(area)).toEqual([]);
  });

  it('recognition retried after the release reads a new copy of the photo', async () => {
    const native = new FakeNative();
    native.fault('ocr_recognize', { error: { code: 'OCR_FAILED', message: '辨識失敗' } });
    const flow = await captured(native);
    expect(sidecar_of(native, SIDECAR).work).toMatchObject({ snapshotPath: null, ocr: { status: 'failed' } });
    expect(flow.snapshotFiles()).toEqual([]);

    await flow.pipeline.retryFailed();
    await flow.settle();
    const recognised = native.named('ocr_recognize').map((call) => call.args['path']);
    expect(recognised).toHaveLength(2);
    expect(recognised[1]).not.toBe(recognised[0]);
    expect(sidecar_of(native, SIDECAR).work).toMatchObject({ snapshotPath: null, ocr: { status: 'succeeded' } });
    expect(flow.snapshotFiles()).toEqual([]);
  });

  it('each capture costs the same native calls, however many receipts the folder already holds', async () => {
    const native = new FakeNative();
    const flow = release_flow(native);
    flow.releaser.resume();
    const calls_of_capture = async (at: number) => {
      const from = native.calls.length;
      await flow.pipeline.capture(still(at), CROP);
      await flow.settle();
      return native.calls.slice(from).map((call) => call.cmd).filter((cmd) => cmd !== 'runtime_log').sort();
    };
    const first = await calls_of_capture(AT);
    for (let i = 1; i <= 15; i += 1) await calls_of_capture(AT + i * 1000);
    const later = await calls_of_capture(AT + 16_000);
    expect(later).toEqual(first);
    expect(first.filter((cmd) => cmd.includes('scan') || cmd === 'load_receipt_metadata')).toEqual([]);
    expect(first.filter((cmd) => cmd === 'release_photo_snapshot')).toHaveLength(1);
    expect(flow.snapshotFiles()).toEqual([]);
  });
});

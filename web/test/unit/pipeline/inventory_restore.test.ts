import { describe, expect, it } from 'vitest';
import { make_app_error } from '../../../src/bridge/app_error';
import { SCAN_CHANGED_MESSAGE, SCAN_GENERATION_CHANGE, type MetadataScan } from '../../../src/receipts/metadata_scan';
import type { PipelineStorage } from '../../../src/pipeline/pipeline_types';
import { CROP, FOLDER, PROVIDER, pipeline_fixture, sidecar_of, still, store_receipt } from '../../support/pipeline_fixture';

describe('restore of interrupted recognition', () => {
  it.each([
    [0, 'pending'],
    [2, 'pending'],
    [3, 'failed'],
    [5, 'failed'],
  ] as const)('a record found "running" after %d attempts becomes "%s" with OCR_INTERRUPTED', async (attempts, status) => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    const path = store_receipt(f.native, 'a', { ocr: { status: 'running', attempts } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    expect(sidecar_of(f.native, path).work.ocr).toEqual({ status, provider: PROVIDER, attempts, lastErrorCode: 'OCR_INTERRUPTED' });
    expect(f.statuses).toEqual([{ pending: status === 'pending' ? 1 : 0, running: 0, failed: status === 'failed' ? 1 : 0 }]);
    expect(f.published.map((record) => record.work.ocr.status)).toEqual([status]);
  });

  it('runs the released job once admission resumes', async () => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    const path = store_receipt(f.native, 'a', { ocr: { status: 'running', attempts: 1 } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    f.pipeline.resumeAdmission();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, path).work.ocr).toMatchObject({ status: 'succeeded', attempts: 2, lastErrorCode: null });
  });
});

describe('restore reading the folder', () => {
  it('after a scan no one vouched for, reads again only the sidecars the rules do not take as settled', async () => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    const a = store_receipt(f.native, 'a');
    const b = store_receipt(f.native, 'b', { work: { captureStatus: 'incomplete' } });
    const c = store_receipt(f.native, 'c', { work: { captureStatus: 'incomplete' } });
    f.native.script('close_receipt_metadata_scan', () => {
      // changed between the scan and the second read
      f.native.files.set(a, JSON.stringify({ ...sidecar_of(f.native, a), work: { ...sidecar_of(f.native, a).work, metadataVersion: 7 } }));
      f.native.files.set(b, JSON.stringify({ timestamp: 'x' }));
      return null;
    });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    // the settled receipt stands as the consistent scan saw it; the doubtful ones take what the read finds
    expect(f.native.named('read_receipt_metadata').map((call) => call.args['path'])).toEqual([b, c]);
    expect(f.published.map((record) => [record.fileName, record.work.metadataVersion])).toEqual([['a.jpg', 1], ['c.jpg', 1]]);
    expect(f.statuses.at(-1)).toEqual({ pending: 1, running: 0, failed: 1 });
  });

  it('counts a sidecar that does not parse as failed', async () => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    store_receipt(f.native, 'a');
    f.native.writeFile(`${FOLDER}/b.jpg.json`, '{not json');
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    expect(f.statuses.at(-1)).toEqual({ pending: 1, running: 0, failed: 1 });
  });

  it.each([
    [0, false],
    [2, false],
    [3, true],
  ])('after %d scans that saw the folder change, reads every sidecar again: %s', async (changes, reread) => {
    let scans = 0;
    const f = pipeline_fixture({ photos: (storage) => vouched_scan(storage, () => (scans += 1) <= changes) });
    f.pipeline.pauseAdmission();
    store_receipt(f.native, 'a');
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    expect(scans).toBe(Math.min(changes + 1, 3));
    expect(f.native.named('read_receipt_metadata').length > 0).toBe(reread);
    expect(f.published.map((record) => record.fileName)).toEqual(['a.jpg']);
  });

  it('yields to the event loop while reading and publishing many receipts', async () => {
    const f = pipeline_fixture();
    for (let n = 0; n < 300; n += 1) store_receipt(f.native, `r${String(n).padStart(3, '0')}`, { ocr: { status: 'succeeded' } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    expect(f.published).toHaveLength(300);
    expect(f.yields()).toBeGreaterThanOrEqual(2); // scan, publication (settled sidecars are not read again)
  });
});

describe('a restore that stops being current', () => {
  it('leaves the inventory as it was and reports nothing', async () => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    const a = store_receipt(f.native, 'a', { ocr: { status: 'failed', lastErrorCode: 'OCR_TIMEOUT' } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    const b = store_receipt(f.native, 'b', { ocr: { status: 'failed', lastErrorCode: 'OCR_TIMEOUT' } });
    let current = true;
    f.native.script('close_receipt_metadata_scan', () => { current = false; return null; });
    const reported = f.statuses.length;
    const published = f.published.length;
    await expect(f.pipeline.restore(FOLDER, [PROVIDER], () => current)).resolves.toBeUndefined();
    expect(f.statuses.length).toBe(reported);
    expect(f.published.length).toBe(published);

    // only the receipt the earlier restore knew is retried
    await f.pipeline.retryFailed();
    expect(sidecar_of(f.native, a).work.ocr.status).toBe('pending');
    expect(sidecar_of(f.native, b).work.ocr.status).toBe('failed');

    // and admission is not left blocked by the abandoned restore
    f.pipeline.resumeAdmission();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, a).work.ocr.status).toBe('succeeded');
  });

  it('keeps a receipt captured while the folder was read', async () => {
    const f = pipeline_fixture();
    store_receipt(f.native, 'a', { ocr: { status: 'succeeded' } });
    f.native.fault('read_receipt_metadata_page', { delayMs: 20 });
    const restored = f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    const saved = await f.pipeline.capture(still(), CROP);
    expect(f.native.named('read_receipt_metadata_page')).toHaveLength(1);
    await restored;
    await f.pipeline.idle();
    expect(sidecar_of(f.native, `${saved.absolutePath}.json`).work.ocr.status).toBe('succeeded');
    expect(f.classified.map((record) => record.absolutePath)).toEqual([saved.absolutePath]);
  });

  it('propagates a failure only while it is current', async () => {
    const f = pipeline_fixture();
    f.native.fault('begin_receipt_metadata_scan', { error: { code: 'STORAGE_UNAVAILABLE', message: '無法讀取' } });
    await expect(f.pipeline.restore(FOLDER, [PROVIDER], () => true)).rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE' });
    f.native.fault('begin_receipt_metadata_scan', { error: { code: 'STORAGE_UNAVAILABLE', message: '無法讀取' } });
    let current = true;
    const stale = f.pipeline.restore(FOLDER, [PROVIDER], () => current);
    current = false;
    await expect(stale).resolves.toBeUndefined();
  });
});

describe('providers after a restore', () => {
  it('an unknown provider list makes no provider ready: the receipt waits and asks for its provider', async () => {
    const f = pipeline_fixture();
    const path = store_receipt(f.native, 'a');
    await f.pipeline.restore(FOLDER, null, () => true);
    await f.pipeline.idle();
    expect(f.providersNeeded).toEqual([PROVIDER]);
    expect(sidecar_of(f.native, path).work.ocr.status).toBe('pending');
  });
});

/** Storage whose scan the store vouches for, unless `changed` says the folder changed during it. */
function vouched_scan(storage: PipelineStorage, changed: () => boolean): PipelineStorage {
  return {
    resolveDirectory: storage.resolveDirectory.bind(storage),
    saveReceipt: storage.saveReceipt.bind(storage),
    overwriteReceipt: storage.overwriteReceipt.bind(storage),
    repairIncompleteReceipt: storage.repairIncompleteReceipt.bind(storage),
    updateReceiptOcr: storage.updateReceiptOcr.bind(storage),
    prepareUploadRecord: storage.prepareUploadRecord.bind(storage),
    repository: storage.repository,
    receiptMetadataPages: async function* (folder, isCurrent): MetadataScan {
      const pages = storage.receiptMetadataPages(folder, isCurrent);
      for (let step = await pages.next(); !step.done; step = await pages.next()) yield step.value;
      if (changed()) throw make_app_error('METADATA_CONFLICT', SCAN_CHANGED_MESSAGE, SCAN_GENERATION_CHANGE);
      return { authoritative: true, consistent: true };
    },
  };
}

import { describe, expect, it } from 'vitest';
import type { PhotoStorage } from '../../../src/receipts/photo_storage';
import { FOLDER, PROVIDER, pipeline_fixture, RecognitionGate, sidecar_of, store_receipt } from '../../support/pipeline_fixture';

async function settle(): Promise<void> {
  for (let n = 0; n < 30; n += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

const DISABLED = { ocr: { status: 'disabled' as const, provider: 'none' as const } };

describe('resumption of disabled recognition', () => {
  it.each([
    [0, 2],
    [1, 1],
    [2, 0],
  ])('with %d job(s) in the queue converts %d disabled receipt(s)', async (queued, converted) => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    for (let n = 0; n < queued; n += 1) store_receipt(f.native, `p${n}`);
    const disabled = ['d0', 'd1', 'd2'].map((name) => store_receipt(f.native, name, DISABLED));
    await f.pipeline.restore(FOLDER, [PROVIDER, 'none'], () => true);
    await settle();
    expect(f.queue.getPendingCount()).toBe(queued);

    await f.pipeline.resumeDisabled();
    await settle();
    const resumed = disabled.filter((path) => sidecar_of(f.native, path).work.ocr.status !== 'disabled');
    expect(resumed).toHaveLength(converted);
    expect(f.queue.getPendingCount()).toBe(queued + converted);

    // every job that ends tops the queue up again, until none is left disabled
    gate.release();
    await f.pipeline.idle();
    expect(disabled.map((path) => sidecar_of(f.native, path).work.ocr)).toEqual(Array(3).fill(
      { status: 'succeeded', provider: PROVIDER, attempts: 1, lastErrorCode: null }));
    expect(f.errors).toEqual([]);
  });

  it('gives a resumed receipt a snapshot, no category, and a whole-frame geometry when it had none', async () => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    const path = store_receipt(f.native, 'd', { ...DISABLED, work: { snapshotPath: null }, fields: { geometry: null, category: 'garbage' } });
    await f.pipeline.restore(FOLDER, [PROVIDER, 'none'], () => true);
    await f.pipeline.resumeDisabled();
    await settle();
    const stored = sidecar_of(f.native, path);
    expect(stored.work.snapshotPath).toMatch(/^\/fake\/receipt-work\/r-d\.1\./);
    expect(stored['geometry']).toEqual({ bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 0, approximate: true });
    expect(gate.calls.map((call) => call.path)).toEqual([stored.work.snapshotPath]);
  });

  it.each([
    ['recognition is switched off', { receiptOcrEnabled: false }, [PROVIDER, 'none']],
    ['the provider is "none"', { ocrProvider: 'none' as const }, [PROVIDER, 'none']],
    ['the runtime does not offer the provider', {}, ['paddleocr', 'none']],
    ['the provider list is unknown', {}, null],
  ])('resumes nothing when %s', async (_name, settings, providers) => {
    const f = pipeline_fixture({ settings });
    const path = store_receipt(f.native, 'd', DISABLED);
    await f.pipeline.restore(FOLDER, providers, () => true);
    await f.pipeline.resumeDisabled();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, path).work.ocr.status).toBe('disabled');
  });
});

describe('retry of failed recognition', () => {
  it('puts every failed receipt back to pending with a snapshot, and recognises it', async () => {
    const f = pipeline_fixture();
    f.pipeline.pauseAdmission();
    const failed = store_receipt(f.native, 'f', { ocr: { status: 'failed', attempts: 3, lastErrorCode: 'OCR_TIMEOUT' }, work: { snapshotPath: null } });
    const done = store_receipt(f.native, 's', { ocr: { status: 'succeeded', attempts: 1 } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 1 });
    f.pipeline.resumeAdmission();
    await f.pipeline.retryFailed();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, failed).work).toMatchObject({
      snapshotPath: expect.stringMatching(/^\/fake\/receipt-work\/r-f\.1\./),
      ocr: { status: 'succeeded', provider: PROVIDER, attempts: 1, lastErrorCode: null },
    });
    expect(sidecar_of(f.native, done).work.metadataVersion).toBe(1);
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 0 });
  });

  it('makes the copy again when it was freed between its making and the requeue commit', async () => {
    let freeOnce = true;
    const f = pipeline_fixture({
      photos: (storage) => Object.assign(Object.create(storage) as typeof storage, {
        prepareUploadRecord: async (record: Parameters<typeof storage.prepareUploadRecord>[0]) => {
          const prepared = await storage.prepareUploadRecord(record);
          if (freeOnce) {
            // the receipt was at rest: the releaser stops naming the copy and releases it
            freeOnce = false;
            await (storage as PhotoStorage).freeUnneededSnapshots(record.absolutePath, () => undefined);
            await f.facade.releasePhotoSnapshot(prepared.work.snapshotPath!);
          }
          return prepared;
        },
      }),
    });
    const failed = store_receipt(f.native, 'f', { ocr: { status: 'failed', lastErrorCode: 'OCR_TIMEOUT' }, work: { snapshotPath: null } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    await f.pipeline.retryFailed();
    await f.pipeline.idle();
    const work = sidecar_of(f.native, failed).work;
    expect(work.ocr.status).toBe('succeeded');
    expect(f.native.files.has(work.snapshotPath!)).toBe(true);
    expect(f.native.named('create_photo_snapshot')).toHaveLength(2);
  });

  it('leaves failed receipts alone while recognition is switched off', async () => {
    const f = pipeline_fixture({ settings: { receiptOcrEnabled: false } });
    const failed = store_receipt(f.native, 'f', { ocr: { status: 'failed', lastErrorCode: 'OCR_TIMEOUT' } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    await f.pipeline.retryFailed();
    expect(sidecar_of(f.native, failed).work.ocr.status).toBe('failed');
  });

  it('passes a failure to the caller', async () => {
    const f = pipeline_fixture();
    store_receipt(f.native, 'f', { ocr: { status: 'failed', lastErrorCode: 'OCR_TIMEOUT' }, work: { snapshotPath: null } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    f.native.fault('create_photo_snapshot', { error: { code: 'STORAGE_UNAVAILABLE', message: '無法建立處理影像' } });
    await expect(f.pipeline.retryFailed()).rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE' });
  });
});

import { describe, expect, it } from 'vitest';
import type { CapturedFrame } from '../../../src/camera/frame_sample';
import { pipeline_receipt_editor, type ReceiptProcessingPort } from '../../../src/capture/receipt_processing_port';
import type { CaptureTarget } from '../../../src/pipeline/pipeline_types';
import { photo_file_name } from '../../../src/receipts/photo_names';
import {
  AT, CROP, FOLDER, PROVIDER, pipeline_fixture, RecognitionGate, sidecar_of, still, store_receipt,
} from '../../support/pipeline_fixture';

const PHOTO = `${FOLDER}/${photo_file_name(AT, 'image/jpeg')}`;
const SIDECAR = `${PHOTO}.json`;

describe('capture of a new receipt', () => {
  it('stores photo, sidecar and snapshot, recognises the snapshot and hands the classified record on', async () => {
    const f = pipeline_fixture();
    const saved = await f.pipeline.capture(still(), CROP);
    expect(saved).toMatchObject({ absolutePath: PHOTO, fileName: photo_file_name(AT, 'image/jpeg'), overwritten: false,
      batchName: 'BATCH_20250102', capturedAt: AT });
    expect(saved.work).toMatchObject({ captureStatus: 'ready', ocr: { status: 'pending', provider: PROVIDER } });
    await f.pipeline.idle();

    const stored = sidecar_of(f.native, SIDECAR);
    expect(stored.work).toMatchObject({
      captureStatus: 'ready', contentRevision: 1, snapshotPath: expect.stringContaining('/fake/receipt-work/'),
      ocr: { status: 'succeeded', provider: PROVIDER, attempts: 1, lastErrorCode: null },
    });
    expect(stored).toMatchObject({ invoiceNumber: 'AB-12345678', invoicePeriod: '113年01-02月', category: 'valid',
      batchName: 'BATCH_20250102', geometry: { bounds: CROP.bounds } });
    expect(f.native.files.get(PHOTO)).toEqual(new Uint8Array([0xff, 0xd8, 1, 2, 0xff, 0xd9]));
    expect(f.native.files.has(stored.work.snapshotPath!)).toBe(true);
    expect(f.classified).toHaveLength(1);
    expect(f.classified[0]).toMatchObject({ absolutePath: PHOTO, category: 'valid', invoiceNumber: 'AB-12345678', ocrCompleted: true });
    expect(f.observed.done.map((document) => document.work.ocr.status)).toEqual(['succeeded']);
    expect(f.observed.failed).toEqual([]);
    expect(f.published.at(-1)).toMatchObject({ absolutePath: PHOTO, ocrCompleted: true });
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 0 });
    expect(f.errors).toEqual([]);
    expect(f.pipeline.getTarget()).toEqual({
      croppedPath: PHOTO, metadataPath: SIDECAR, capturedAt: new Date(AT), geometry: CROP,
      sourceDimensions: { width: 1920, height: 1080 }, batchName: 'BATCH_20250102',
    });
  });

  it('calls the native commands of one new receipt in order, the session ones with its write id', async () => {
    const f = pipeline_fixture();
    await f.pipeline.capture(still(), CROP);
    await f.pipeline.idle();
    const calls = f.native.calls.filter((call) => call.cmd !== 'runtime_log');
    expect(calls.map((call) => call.cmd)).toEqual([
      'ensure_directory',
      'read_receipt_metadata', 'read_photo_bytes', // the free-name check before the session: no sidecar, no photo
      'begin_receipt_write',
      'read_receipt_metadata', 'commit_receipt_metadata', // "incomplete"
      'save_photo',
      'create_photo_snapshot',
      'commit_receipt_metadata', // "ready", OCR "pending", against the document the first commit wrote
      'end_receipt_write',
      'commit_receipt_metadata', // claim: "running", against the document the capture committed
      'ocr_recognize',
      'commit_receipt_metadata', // the result, against the document the claim committed
      'read_receipt_metadata', // the job reads what it wrote
    ]);
    const writeId = calls.find((call) => call.cmd === 'end_receipt_write')!.args['writeId'];
    const inSession = calls.slice(4, 9);
    expect(inSession.filter((call) => call.cmd !== 'read_receipt_metadata').every((call) => call.args['writeId'] === writeId)).toBe(true);
    expect(calls.slice(10).some((call) => 'writeId' in call.args)).toBe(false);
    const stored = sidecar_of(f.native, SIDECAR);
    expect(calls.find((call) => call.cmd === 'create_photo_snapshot')!.args).toMatchObject({
      sourcePath: PHOTO, token: { receiptId: stored.work.receiptId, contentRevision: 1 },
    });
    expect(calls.find((call) => call.cmd === 'ocr_recognize')!.args).toMatchObject({
      provider: PROVIDER, path: stored.work.snapshotPath, token: { receiptId: stored.work.receiptId, contentRevision: 1 },
    });
  });

  it('makes the folder ready while the frame is cropped, once, before any other native step', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => { release = resolve; });
    const f = pipeline_fixture({ beforeCrop: () => held });
    const saving = f.pipeline.capture(still(), CROP);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(f.crops).toHaveLength(1);
    expect(f.native.calls.filter((call) => call.cmd !== 'runtime_log').map((call) => call.cmd)).toEqual(['ensure_directory']);
    release();
    await saving;
    expect(f.native.named('ensure_directory')).toHaveLength(1);
    expect(f.native.named('begin_receipt_write')).toHaveLength(1);
  });

  // The crop's failure comes first, as when the folder was made ready after it; a folder that
  // cannot be made ready stops the save before its write session.
  it.each([
    { crop: 'fails', folder: 'ready', error: 'INVALID_ARGUMENT' },
    { crop: 'fails', folder: 'refused', error: 'INVALID_ARGUMENT' },
    { crop: 'succeeds', folder: 'refused', error: 'DIRECTORY_NOT_ALLOWED' },
  ])('a crop that $crop with a folder $folder fails the capture with $error and writes nothing', async (c) => {
    const f = pipeline_fixture({
      beforeCrop: async () => {
        if (c.crop === 'fails') throw { code: 'INVALID_ARGUMENT', message: 'Invalid receipt geometry' };
      },
    });
    if (c.folder === 'refused') f.native.fault('ensure_directory', { error: { code: 'DIRECTORY_NOT_ALLOWED', message: '該資料夾不在應用程式允許的範圍內' } });
    await expect(f.pipeline.capture(still(), CROP)).rejects.toMatchObject({ code: c.error });
    expect(f.native.named('ensure_directory')).toHaveLength(1);
    expect(f.native.named('begin_receipt_write')).toEqual([]);
    expect(f.native.named('save_photo')).toEqual([]);
  });

  // Readied when the framing locks: the folder (whose first readying has the recognition's
  // worker start) and nothing else; a refusal there is the save's to report.
  it.each([
    { folder: 'ready', after: 'saves' },
    { folder: 'refused', after: 'fails with DIRECTORY_NOT_ALLOWED' },
  ])('a capture prepared with a folder $folder makes only the folder ready, and the capture then $after', async (c) => {
    const f = pipeline_fixture();
    const refusal = { code: 'DIRECTORY_NOT_ALLOWED', message: '該資料夾不在應用程式允許的範圍內' };
    if (c.folder === 'refused') f.native.fault('ensure_directory', { error: refusal, times: 2 });
    f.pipeline.prepareCapture();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(f.native.calls.filter((call) => call.cmd !== 'runtime_log').map((call) => call.cmd)).toEqual(['ensure_directory']);
    expect(f.errors).toEqual([]);
    const saving = f.pipeline.capture(still(), CROP);
    if (c.folder === 'refused') {
      await expect(saving).rejects.toMatchObject({ code: 'DIRECTORY_NOT_ALLOWED' });
      expect(f.native.named('begin_receipt_write')).toEqual([]);
    } else {
      await expect(saving).resolves.toMatchObject({ absolutePath: PHOTO });
    }
    expect(f.native.named('ensure_directory')).toHaveLength(2);
  });

  it('prepares nothing once stopped', async () => {
    const f = pipeline_fixture();
    f.pipeline.dispose();
    f.pipeline.prepareCapture();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(f.native.named('ensure_directory')).toEqual([]);
  });

  it('keeps the full frame beside the photo when asked, under the original name', async () => {
    const f = pipeline_fixture({ settings: { retainOriginalCapture: true } });
    await f.pipeline.capture(still(), CROP);
    expect(f.native.files.get(`${FOLDER}/original_${photo_file_name(AT, 'image/jpeg')}`)).toEqual(still().bytes);
  });

  it('stores a receipt without recognition as "disabled" when OCR is off, and admits nothing', async () => {
    const f = pipeline_fixture({ settings: { receiptOcrEnabled: false } });
    const saved = await f.pipeline.capture(still(), CROP);
    await f.pipeline.idle();
    expect(saved.work.ocr).toMatchObject({ status: 'disabled', provider: 'none' });
    expect(sidecar_of(f.native, SIDECAR).work.ocr.status).toBe('disabled');
    expect(f.native.named('ocr_recognize')).toEqual([]);
    expect(f.classified).toEqual([]);
  });

  it('refuses a capture once disposed, before any crop or write', async () => {
    const f = pipeline_fixture();
    f.pipeline.dispose();
    await expect(f.pipeline.capture(still(), CROP)).rejects.toEqual({ code: 'STORAGE_ABORTED', message: '收據處理已停止' });
    expect(f.crops).toEqual([]);
    expect(f.native.calls).toEqual([]);
  });
});

describe('the capture side over the pipeline', () => {
  it('re-cuts the last receipt through the receipt editor: the same photo, a new revision and geometry', async () => {
    const f = pipeline_fixture();
    const port: ReceiptProcessingPort<CapturedFrame, CaptureTarget> = f.pipeline;
    await port.capture(still() as CapturedFrame, CROP);
    await f.pipeline.idle();
    const editor = pipeline_receipt_editor(port, async () => still(AT + 9000) as CapturedFrame);
    const recut = { bounds: { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, confidence: 1 };
    await editor.recaptureAndOverwrite(editor.getTarget()!, recut);
    await f.pipeline.idle();
    const stored = sidecar_of(f.native, SIDECAR);
    expect(stored.work).toMatchObject({ contentRevision: 2, ocr: { status: 'succeeded' } });
    expect(stored['geometry']).toMatchObject({ bounds: recut.bounds });
    expect(stored['sourceDimensions']).toEqual({ width: 1920, height: 1080 });
    expect(f.pipeline.getTarget()).toMatchObject({ croppedPath: PHOTO, capturedAt: new Date(AT), geometry: recut });
    expect(f.crops.map((crop) => crop.geometry)).toEqual([CROP, recut]);
  });
});

describe('a receipt re-photographed while its recognition runs', () => {
  it('keeps the newer revision; the old result is not recorded and not handed on', async () => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    await f.pipeline.capture(still(), CROP);
    await until(() => gate.calls.length === 1);
    const target = f.pipeline.getTarget()!;
    const again = await f.pipeline.capture(still(AT + 5000), { ...CROP, confidence: 0.5 }, target);
    expect(again.work.contentRevision).toBe(2);
    gate.release();
    await f.pipeline.idle();

    const stored = sidecar_of(f.native, SIDECAR);
    expect(stored.work).toMatchObject({ contentRevision: 2, ocr: { status: 'succeeded', attempts: 1 } });
    expect(stored['timestamp']).toBe(new Date(AT).toISOString()); // an overwrite keeps the capture time
    expect(gate.calls.map((call) => call.token.contentRevision)).toEqual([1, 2]);
    expect(f.classified.map((record) => record.work.contentRevision)).toEqual([2]);
    expect(f.observed.failed).toEqual(['METADATA_CONFLICT']);
    expect(f.errors).toEqual([]);
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 0 });
  });
});

describe('a receipt another writer changed while its recognition ran', () => {
  it('records the result on the newer document and keeps that writer\'s change', async () => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    await f.pipeline.capture(still(), CROP);
    await until(() => gate.calls.length === 1);
    const claimed = sidecar_of(f.native, SIDECAR);
    expect(claimed.work.ocr.status).toBe('running');
    f.native.writeFile(SIDECAR, JSON.stringify({ ...claimed, batchName: 'MOVED_BATCH',
      work: { ...claimed.work, metadataVersion: claimed.work.metadataVersion + 1 } }));
    gate.release();
    await f.pipeline.idle();

    const stored = sidecar_of(f.native, SIDECAR);
    expect(stored['batchName']).toBe('MOVED_BATCH');
    expect(stored.work).toMatchObject({ metadataVersion: claimed.work.metadataVersion + 2, ocr: { status: 'succeeded' } });
    expect(f.classified).toHaveLength(1);
    expect(f.errors).toEqual([]);
  });
});

describe('recognition that fails', () => {
  it.each([
    ['a native error', { error: { code: 'OCR_BUSY', message: '忙碌' } }, 'OCR_BUSY'],
    ['an unknown failure', { refusal: 'bad call' }, 'OCR_UNAVAILABLE'],
  ])('%s is recorded as "failed" with its code and counted', async (_name, fault, code) => {
    const f = pipeline_fixture();
    f.native.fault('ocr_recognize', fault);
    await f.pipeline.capture(still(), CROP);
    await f.pipeline.idle();
    expect(sidecar_of(f.native, SIDECAR).work.ocr).toMatchObject({ status: 'failed', lastErrorCode: code, attempts: 1 });
    expect(sidecar_of(f.native, SIDECAR)['category']).toBeNull();
    expect(f.observed.failed).toEqual([code]);
    expect(f.classified).toEqual([]);
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 1 });
  });

  it('a result that cannot be recorded is a local failure until a retry, not an error notice', async () => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    await f.pipeline.capture(still(), CROP);
    await until(() => gate.calls.length === 1);
    f.native.fault('commit_receipt_metadata', { error: { code: 'STORAGE_UNAVAILABLE', message: '磁碟無法寫入' } });
    gate.release();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, SIDECAR).work.ocr.status).toBe('running');
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 1 });
    expect(f.observed.failed).toEqual(['STORAGE_UNAVAILABLE']);
    expect(f.errors).toEqual([]);

    await f.pipeline.retryFailed();
    await f.pipeline.idle();
    expect(sidecar_of(f.native, SIDECAR).work.ocr).toMatchObject({ status: 'succeeded', attempts: 1 });
    expect(f.statuses.at(-1)).toEqual({ pending: 0, running: 0, failed: 0 });
    expect(f.classified).toHaveLength(1);
  });
});

describe('admission', () => {
  it('asks for a provider that is not ready and runs the receipt once it is', async () => {
    const f = pipeline_fixture();
    f.pipeline.setReadyProviders([]);
    await f.pipeline.capture(still(), CROP);
    await f.pipeline.idle();
    expect(f.providersNeeded).toContain(PROVIDER);
    expect(sidecar_of(f.native, SIDECAR).work.ocr.status).toBe('pending');
    expect(f.statuses.at(-1)).toEqual({ pending: 1, running: 0, failed: 0 });
    f.pipeline.setReadyProviders([PROVIDER]);
    await f.pipeline.idle();
    expect(sidecar_of(f.native, SIDECAR).work.ocr.status).toBe('succeeded');
  });

  it('with 10 jobs queued refuses the 11th and admits it when a job ends', async () => {
    const gate = new RecognitionGate();
    const f = pipeline_fixture({ recognize: gate.recognize });
    f.pipeline.pauseAdmission();
    const paths = Array.from({ length: 11 }, (_, n) => store_receipt(f.native, `r${String(n).padStart(2, '0')}`));
    await f.pipeline.restore(FOLDER, [PROVIDER, 'none'], () => true);
    f.pipeline.resumeAdmission();
    await until(() => gate.calls.length === 1);
    await settle();
    expect(f.queue.getPendingCount()).toBe(10);
    expect(sidecar_of(f.native, paths[10]!).work.ocr.status).toBe('pending');
    gate.releaseNext();
    await until(() => gate.calls.length === 2);
    await settle();
    expect(f.queue.getPendingCount()).toBe(10); // the freed slot went to the 11th at once
    gate.release();
    await f.pipeline.idle();
    expect(paths.map((path) => sidecar_of(f.native, path).work.ocr.status)).toEqual(Array(11).fill('succeeded'));
    expect(gate.calls).toHaveLength(11);
    expect(f.classified).toHaveLength(11);
  });

  it.each([
    ['provider "none"', { provider: 'none' as const }, [PROVIDER], { status: 'disabled', provider: 'none', lastErrorCode: null }],
    ['a provider the runtime no longer offers', {}, ['paddleocr'], { status: 'failed', provider: PROVIDER, lastErrorCode: 'OCR_UNAVAILABLE' }],
  ])('settles a pending receipt with %s instead of offering it', async (_name, ocr, providers, expected) => {
    const f = pipeline_fixture();
    const path = store_receipt(f.native, 'a', { ocr });
    await f.pipeline.restore(FOLDER, providers, () => true);
    await f.pipeline.idle();
    expect(sidecar_of(f.native, path).work.ocr).toMatchObject(expected);
    expect(f.native.named('ocr_recognize')).toEqual([]);
  });

  it('settles a pending receipt without snapshot as "failed" with OCR_UNAVAILABLE', async () => {
    const f = pipeline_fixture();
    const path = store_receipt(f.native, 'a', { work: { snapshotPath: null } });
    await f.pipeline.restore(FOLDER, [PROVIDER], () => true);
    await f.pipeline.idle();
    expect(sidecar_of(f.native, path).work.ocr).toMatchObject({ status: 'failed', lastErrorCode: 'OCR_UNAVAILABLE' });
  });
});

async function settle(): Promise<void> {
  for (let n = 0; n < 20; n += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

async function until(condition: () => boolean): Promise<void> {
  for (let n = 0; n < 500 && !condition(); n += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  if (!condition()) throw new Error('condition never held');
}

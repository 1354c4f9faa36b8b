import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { make_app_error } from '../../../src/bridge/app_error';
import { system_clock } from '../../../src/platform/clock';
import type { UploadRequestOptions } from '../../../src/receipts/work_record';
import { classify_upload_failure, UPLOAD_UNAVAILABLE_MESSAGE } from '../../../src/upload/upload_failure';
import { unavailable_upload_port, type UploadPort } from '../../../src/upload/upload_port';
import { MAX_TIMER_DELAY_MS, UploadQueue, type UploadQueueSettings } from '../../../src/upload/upload_queue';
import { UploadStatusBadges, type UploadFailureOutcome } from '../../../src/upload/upload_state_machine';
import { MemoryUploadRecords, ScriptedUploadPort } from '../../support/upload_fixture';

const START = Date.UTC(2026, 0, 5, 4, 0, 0);

function queue_over(options: { settings?: Partial<UploadQueueSettings>; realtime?: UploadRequestOptions | null; port?: UploadPort } = {}) {
  const records = new MemoryUploadRecords();
  const port = new ScriptedUploadPort();
  const settings: UploadQueueSettings = {
    uploadEnabled: true, uploadCredentialConfigured: true, uploadBaseUrl: 'https://a.example/zh_tw/tarnwick', autoUploadSuspect: false,
    ...options.settings,
  };
  const errors: unknown[] = [];
  const failures: [string, string, UploadFailureOutcome][] = [];
  const actions: [string, string][] = [];
  const told: string[] = [];
  const queue = new UploadQueue({
    port: options.port ?? port, records, clock: system_clock,
    getSettings: () => settings,
    getRealtimeParameters: () => options.realtime ?? null,
    inScope: (record) => record.absolutePath.startsWith('/photos/'),
    onError: (error) => errors.push(error),
    onFailure: (record, code, outcome) => failures.push([record.fileName, code, outcome]),
    onAction: (action, record) => actions.push([action, record.fileName]),
    onRecordChange: (record) => told.push(record.fileName),
  });
  return { records, port, settings, queue, errors, failures, actions, told };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('upload queue pump', () => {
  it('uploads classified receipts first in, first out, one request at a time', async () => {
    const { records, port, queue, errors } = queue_over();
    for (const name of ['a', 'b', 'c']) void queue.onPhotoClassified(records.add(name));
    await queue.idle();
    expect(port.sent.map((sent) => sent.snapshotPath)).toEqual(['a', 'b', 'c'].map((name) => `/photos/${name}.jpg.snapshot`));
    expect(port.sent.map((sent) => sent.fileName)).toEqual(['a.jpg', 'b.jpg', 'c.jpg']);
    expect(port.maxInFlight).toBe(1);
    expect(['a', 'b', 'c'].map((name) => records.upload_of(name).status)).toEqual(['uploaded', 'uploaded', 'uploaded']);
    expect(records.upload_of('a')).toMatchObject({ attempts: 1, uploadedAt: START, operationId: 'r-a:1' });
    expect(errors).toEqual([]);
  });

  it('sends a retired revision\'s snapshot through its own port, only once the request in flight has settled', async () => {
    const { records, port, queue } = queue_over();
    port.hold();
    void queue.onPhotoClassified(records.add('a'));
    await vi.advanceTimersByTimeAsync(0);
    expect(port.inFlight).toBe(1);
    const destination = { baseUrl: 'https://old.example/zh_tw/tarnwick', batchNo: 'BATCH_OLD', realtime: null };
    const retired = queue.uploadRetired(destination, '/work/r-9.1.jpg', 'CD87654321');
    await vi.advanceTimersByTimeAsync(0);
    expect(port.sent).toHaveLength(1);
    expect(queue.isBusy()).toBe(true);
    port.release();
    await expect(retired).resolves.toEqual({ ok: true });
    await queue.idle();
    expect(port.maxInFlight).toBe(1);
    expect(port.sent.at(-1)).toMatchObject({ destination, snapshotPath: '/work/r-9.1.jpg', invoiceNumber: 'CD87654321' });
  });

  it('settles: idle waits for the running upload, after which the queue is not busy', async () => {
    const { records, port, queue } = queue_over();
    port.hold();
    void queue.onPhotoClassified(records.add('a'));
    let settled = false;
    const idle = queue.idle().then(() => { settled = true; });
    await vi.advanceTimersByTimeAsync(0);
    expect(records.upload_of('a').status).toBe('uploading');
    expect(settled).toBe(false);
    expect(queue.isBusy()).toBe(true);
    port.release();
    await idle;
    expect(records.upload_of('a').status).toBe('uploaded');
    expect(queue.isBusy()).toBe(false);
  });

  it('without automatic upload a valid receipt waits for the user; confirm uploads it as a manual request', async () => {
    const { records, port, queue, actions } = queue_over({ settings: { uploadEnabled: false } });
    await queue.onPhotoClassified(records.add('a'));
    await queue.idle();
    expect(records.upload_of('a').status).toBe('awaiting_confirmation');
    expect(port.sent).toEqual([]);
    await queue.confirmUpload('/photos/a.jpg');
    await queue.idle();
    expect(records.upload_of('a')).toMatchObject({ status: 'uploaded' });
    expect(actions).toEqual([['confirm', 'a.jpg']]);
  });

  it('holds a duplicate instead of uploading it', async () => {
    const { records, port, queue, actions } = queue_over();
    await queue.holdDuplicate(records.add('a'));
    await queue.idle();
    expect(records.upload_of('a').status).toBe('duplicate_held');
    expect(port.sent).toEqual([]);
    expect(actions).toEqual([['duplicate_hold', 'a.jpg']]);
  });

  it('pauses every open upload on logout; the running request still settles; login resumes the rest', async () => {
    const { records, port, queue } = queue_over();
    port.hold();
    void queue.onPhotoClassified(records.add('a'));
    void queue.onPhotoClassified(records.add('b'));
    await vi.advanceTimersByTimeAsync(0);
    expect(records.upload_of('a').status).toBe('uploading');

    const paused = await queue.pauseForLogout();
    expect(paused).toBe(2);
    expect(records.upload_of('a')).toMatchObject({ status: 'paused', pauseReason: 'logout', lastErrorCode: 'UPLOAD_OUTCOME_UNKNOWN' });
    expect(records.upload_of('b')).toMatchObject({ status: 'paused', pauseReason: 'logout' });

    port.release();
    await queue.idle();
    expect(records.upload_of('a').status).toBe('uploaded');
    expect(records.upload_of('b').status).toBe('paused');
    expect(port.sent).toHaveLength(1);

    await queue.resumeLogoutPaused();
    await queue.resumeAdmission();
    await queue.idle();
    expect(records.upload_of('b').status).toBe('uploaded');
    expect(port.sent).toHaveLength(2);
  });

  it('restore recovers an interrupted upload and sends it to the destination of that attempt', async () => {
    const { records, port, queue, settings } = queue_over();
    const earlier = { baseUrl: 'https://old.example/zh_tw/tarnwick', batchNo: 'BATCH_OLD', realtime: null };
    records.add('a', { upload: { status: 'uploading', attempts: 1, operationId: 'r-a:1', requestContext: earlier } });
    records.add('b', { upload: { status: 'uploading', attempts: 5, operationId: 'r-b:1', requestContext: earlier } });
    settings.uploadBaseUrl = 'https://new.example/zh_tw/tarnwick';
    await queue.restore();
    await queue.idle();
    expect(port.sent.map((sent) => sent.destination)).toEqual([earlier]);
    expect(records.upload_of('a').status).toBe('uploaded');
    expect(records.upload_of('b')).toMatchObject({ status: 'outcome_unknown', lastErrorCode: 'UPLOAD_INTERRUPTED' });
  });

  it('a retry due in 45 days arms the longest timer and re-arms it when it fires early', async () => {
    const { records, port, queue } = queue_over();
    const due = START + 45 * 24 * 3600 * 1000;
    records.add('a', { upload: { status: 'retry_wait', attempts: 1, nextAttemptAt: due } });
    const timers = vi.spyOn(globalThis, 'setTimeout');
    await queue.restore();
    expect(timers.mock.calls.some(([, ms]) => ms === MAX_TIMER_DELAY_MS)).toBe(true);
    await vi.advanceTimersByTimeAsync(MAX_TIMER_DELAY_MS);
    expect(port.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(due - Date.now());
    await queue.idle();
    expect(records.upload_of('a').status).toBe('uploaded');
  });
});

// The failure table: which rejections mean the photo may have reached the service.
const failureTable: { name: string; rejection: unknown; code: string; outcome: UploadFailureOutcome }[] = [
  { name: 'outcome unknown', rejection: make_app_error('UPLOAD_OUTCOME_UNKNOWN', 'x'), code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' },
  { name: 'interrupted', rejection: make_app_error('UPLOAD_INTERRUPTED', 'x'), code: 'UPLOAD_INTERRUPTED', outcome: 'unknown' },
  { name: 'a refusal text', rejection: 'refused', code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' },
  { name: 'a thrown exception', rejection: new TypeError('boom'), code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' },
  { name: 'UNKNOWN without a record', rejection: make_app_error('UNKNOWN', 'refused'), code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' },
  { name: 'UNKNOWN over an exception', rejection: make_app_error('UNKNOWN', 'x', new Error('x')), code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown' },
  { name: 'retryable', rejection: make_app_error('UPLOAD_RETRYABLE', 'x'), code: 'UPLOAD_RETRYABLE', outcome: 'retryable' },
  { name: 'storage unavailable', rejection: make_app_error('STORAGE_UNAVAILABLE', 'x'), code: 'STORAGE_UNAVAILABLE', outcome: 'retryable' },
  { name: 'snapshot in use', rejection: make_app_error('SNAPSHOT_IN_USE', 'x'), code: 'SNAPSHOT_IN_USE', outcome: 'retryable' },
  { name: 'rejected', rejection: make_app_error('UPLOAD_REJECTED', 'x'), code: 'UPLOAD_REJECTED', outcome: 'terminal' },
  { name: 'no credential', rejection: make_app_error('CREDENTIAL_NOT_CONFIGURED', 'x'), code: 'CREDENTIAL_NOT_CONFIGURED', outcome: 'terminal' },
  { name: 'file not allowed', rejection: make_app_error('FILE_NOT_ALLOWED', 'x'), code: 'FILE_NOT_ALLOWED', outcome: 'terminal' },
  { name: 'a record of another code', rejection: { code: 'HTTP_SOMETHING', message: 'x' }, code: 'HTTP_SOMETHING', outcome: 'terminal' },
  {
    name: 'UNKNOWN over a rejected record', rejection: make_app_error('UNKNOWN', 'x', { code: 'UPLOAD_REJECTED', message: 'no' }),
    code: 'UPLOAD_REJECTED', outcome: 'terminal',
  },
  {
    name: 'UNKNOWN over an unknown-outcome record',
    rejection: make_app_error('UNKNOWN', 'x', { code: 'UPLOAD_OUTCOME_UNKNOWN', message: 'maybe' }), code: 'UPLOAD_OUTCOME_UNKNOWN', outcome: 'unknown',
  },
  { name: 'unavailable (record)', rejection: make_app_error('UPLOAD_FAILED', UPLOAD_UNAVAILABLE_MESSAGE), code: 'UPLOAD_FAILED', outcome: 'terminal' },
  { name: 'unavailable (text)', rejection: UPLOAD_UNAVAILABLE_MESSAGE, code: 'UPLOAD_FAILED', outcome: 'terminal' },
];

describe('records told to the list', () => {
  it('a refresh tells only the records that changed since the queue last knew them', async () => {
    // signed out: the queue moves no record on its own
    const { records, queue, told } = queue_over({ settings: { uploadCredentialConfigured: false } });
    records.add('a', { upload: { status: 'awaiting_confirmation' } });
    records.add('b', { upload: { status: 'awaiting_confirmation' } });
    await queue.restore();
    await queue.idle();
    expect(told.splice(0).sort()).toEqual(['a.jpg', 'b.jpg']);
    records.edit('b', (record) => ({ ...record, invoiceNumber: 'CD-87654321' }));
    await queue.resumeAdmission();
    await queue.idle();
    expect(told).toEqual(['b.jpg']);
  });
});

describe('upload failure table', () => {
  it.each(failureTable)('$name is $outcome', ({ rejection, code, outcome }) => {
    expect(classify_upload_failure(rejection)).toEqual({ code, outcome });
  });

  it.each(failureTable)('the last attempt failing with $name ends as the table says', async ({ rejection, code, outcome }) => {
    const { records, port, queue, failures } = queue_over();
    port.answers.push({ reject: rejection });
    await queue.onPhotoClassified(records.add('a', { upload: { attempts: 4 } }));
    await queue.idle();
    const upload = records.upload_of('a');
    expect(upload).toMatchObject({ status: outcome === 'unknown' ? 'outcome_unknown' : 'failed', lastErrorCode: code, attempts: 5 });
    expect(failures).toEqual([['a.jpg', code, outcome]]);
    // A photo that was never sent is never shown as possibly uploaded.
    if (outcome !== 'unknown') expect(UploadStatusBadges[upload.status]).not.toBe('上傳結果不明');
  });

  it('a final failure on the first attempt fails at once; a retryable one waits 30 s and then succeeds', async () => {
    const { records, port, queue } = queue_over();
    port.answers.push({ reject: make_app_error('CREDENTIAL_NOT_CONFIGURED', 'x') }, { reject: make_app_error('STORAGE_UNAVAILABLE', 'x') });
    await queue.onPhotoClassified(records.add('a'));
    await queue.onPhotoClassified(records.add('b'));
    await queue.idle();
    expect(records.upload_of('a')).toMatchObject({ status: 'failed', attempts: 1 });
    expect(records.upload_of('b')).toMatchObject({ status: 'retry_wait', nextAttemptAt: START + 30_000 });
    await vi.advanceTimersByTimeAsync(30_000);
    await queue.idle();
    expect(records.upload_of('b')).toMatchObject({ status: 'uploaded', attempts: 2 });
  });

  it('without the native command the upload fails for good, never as an unknown outcome', async () => {
    const { records, queue } = queue_over({ port: unavailable_upload_port() });
    await queue.onPhotoClassified(records.add('a'));
    await queue.idle();
    expect(records.upload_of('a')).toMatchObject({ status: 'failed', lastErrorCode: 'UPLOAD_FAILED' });
  });
});

describe('retry destinations', () => {
  const realtime: UploadRequestOptions = { autoRecognition: 'realtime', acceptedPriceVersion: 'p7' };

  async function first_attempt_then_move(rejection: unknown) {
    const fixture = queue_over({ realtime });
    fixture.port.answers.push({ reject: rejection });
    await fixture.queue.onPhotoClassified(fixture.records.add('a', { batchName: 'BATCH_A' }));
    await fixture.queue.idle();
    // The user changes the service address and moves the receipt to another batch.
    fixture.settings.uploadBaseUrl = 'https://b.example/zh_tw/tarnwick';
    fixture.records.edit('a', (record) => ({ ...record, batchName: 'BATCH_B' }));
    await fixture.queue.applySettings();
    return fixture;
  }

  it('after an attempt that may have arrived, the timed retry goes to that attempt\'s address and batch', async () => {
    const { records, port, queue } = await first_attempt_then_move(make_app_error('UPLOAD_OUTCOME_UNKNOWN', 'x'));
    await vi.advanceTimersByTimeAsync(30_000);
    await queue.idle();
    expect(port.sent.map((sent) => sent.destination)).toEqual([
      { baseUrl: 'https://a.example/zh_tw/tarnwick', batchNo: 'BATCH_A', realtime },
      { baseUrl: 'https://a.example/zh_tw/tarnwick', batchNo: 'BATCH_A', realtime },
    ]);
    expect(records.upload_of('a').status).toBe('uploaded');
  });

  it('the user\'s retry of an unknown outcome also goes to the stored destination', async () => {
    const { records, port, queue } = queue_over();
    port.answers.push({ reject: 'no answer' });
    await queue.onPhotoClassified(records.add('a', { upload: { attempts: 4 } }));
    await queue.idle();
    expect(records.upload_of('a').status).toBe('outcome_unknown');
    records.edit('a', (record) => ({ ...record, batchName: 'BATCH_B' }));
    await queue.retryUpload('/photos/a.jpg');
    await queue.idle();
    expect(port.sent.map((sent) => sent.destination.batchNo)).toEqual(['BATCH_A', 'BATCH_A']);
  });

  it.each([
    ['a failure before sending', make_app_error('STORAGE_UNAVAILABLE', 'x')],
    ['a retryable refusal by the service', make_app_error('UPLOAD_RETRYABLE', 'x')],
  ])('after %s the retry goes where the receipt belongs now, without realtime options', async (_name, rejection) => {
    const { port, queue } = await first_attempt_then_move(rejection);
    await vi.advanceTimersByTimeAsync(30_000);
    await queue.idle();
    expect(port.sent.map((sent) => sent.destination)).toEqual([
      { baseUrl: 'https://a.example/zh_tw/tarnwick', batchNo: 'BATCH_A', realtime },
      { baseUrl: 'https://b.example/zh_tw/tarnwick', batchNo: 'BATCH_B', realtime: null },
    ]);
  });

  // Once an attempt may have reached the service, a later definite failure must not free the
  // destination: the service knows the photo by its file name, another batch would store it twice.
  const bound = { baseUrl: 'https://a.example/zh_tw/tarnwick', batchNo: 'BATCH_A', realtime };
  type Fixture = ReturnType<typeof queue_over>;
  it.each<[string, unknown[], (fixture: Fixture) => Promise<void>]>([
    ['an unknown outcome', [make_app_error('UPLOAD_OUTCOME_UNKNOWN', 'x')], async ({ queue, records }) => {
      await queue.onPhotoClassified(records.add('a'));
    }],
    ['an interrupted upload recovered at start-up', [], async ({ queue, records }) => {
      records.add('a', { upload: { status: 'uploading', attempts: 1, operationId: 'r-a:1', requestContext: bound } });
      await queue.restore();
    }],
    ['the user\'s retry of an unknown outcome', ['no answer'], async ({ queue, records }) => {
      await queue.onPhotoClassified(records.add('a', { upload: { attempts: 4 } }));
      await queue.idle();
      expect(records.upload_of('a').status).toBe('outcome_unknown');
      await queue.retryUpload('/photos/a.jpg');
    }],
  ])('after %s, a later retryable failure keeps the destination for every attempt', async (_name, earlierAnswers, bind) => {
    const fixture = queue_over({ realtime });
    for (const rejection of [...earlierAnswers, make_app_error('UPLOAD_RETRYABLE', 'x'), make_app_error('UPLOAD_RETRYABLE', 'x')]) {
      fixture.port.answers.push({ reject: rejection });
    }
    await bind(fixture);
    await fixture.queue.idle();
    fixture.settings.uploadBaseUrl = 'https://b.example/zh_tw/tarnwick';
    fixture.records.edit('a', (record) => ({ ...record, batchName: 'BATCH_B' }));
    await fixture.queue.applySettings();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    await fixture.queue.idle();
    expect(fixture.records.upload_of('a').status).toBe('uploaded');
    expect(fixture.port.sent.length).toBeGreaterThanOrEqual(3);
    const first = fixture.port.sent[0]!.destination;
    expect(first).toMatchObject({ baseUrl: bound.baseUrl, batchNo: bound.batchNo });
    expect(fixture.port.sent.map((sent) => sent.destination)).toEqual(fixture.port.sent.map(() => first));
  });

  it('a receipt without a batch name goes to today\'s batch', async () => {
    const { records, port, queue } = queue_over();
    await queue.onPhotoClassified(records.add('a', { batchName: null }));
    await queue.idle();
    expect(port.sent[0]?.destination.batchNo).toBe('BATCH_20260105');
  });
});

import { describe, expect, it } from 'vitest';
import { create_work_record, UploadStatuses, type ReceiptWorkRecord, type UploadState, type UploadStatus } from '../../../src/receipts/work_record';
import {
  apply_upload_event, retry_delay_ms, UploadStatusBadges, type UploadEvent,
} from '../../../src/upload/upload_state_machine';

const NOW = 5_000;
const PAST = 1_000;
const destination = { baseUrl: 'https://u.example', batchNo: 'B1', realtime: { autoRecognition: 'realtime' as const, acceptedPriceVersion: 'v2' } };

/** A ready, recognised receipt with a snapshot, two attempts made and a retry time that has come. */
function record_in(status: UploadStatus, upload: Partial<UploadState> = {}, work: Partial<ReceiptWorkRecord> = {}): ReceiptWorkRecord {
  const base = create_work_record('r-1', 'paddleocr');
  return {
    ...base, contentRevision: 3, snapshotPath: '/work/r-1_3.jpg', ...work,
    ocr: { ...base.ocr, status: 'succeeded' },
    upload: { ...base.upload, status, attempts: 2, nextAttemptAt: PAST, lastErrorCode: 'E_OLD', ...upload },
  };
}

type Expected = 'keep' | 'conflict' | Partial<UploadState>;

function outcome(record: ReceiptWorkRecord, event: UploadEvent): Expected | UploadState {
  const result = apply_upload_event(record, event);
  if (!result.ok) {
    expect(result.error).toEqual({ code: 'METADATA_CONFLICT', message: '上傳工作狀態已更新' });
    return 'conflict';
  }
  if (result.value === record) return 'keep';
  const { ocr, ...rest } = result.value;
  const { ocr: _ocr, upload: _upload, ...restBefore } = record;
  expect({ ...rest, upload: undefined }).toEqual({ ...restBefore, upload: undefined });
  expect(ocr).toEqual(record.ocr);
  expect(ocr).not.toBe(record.ocr);
  return result.value.upload;
}

// Every event against every status of the record above. Statuses not named get the event's
// default: the record itself for the user's and the queue's decisions, a conflict for the
// events of a running upload.
const Transitions: [UploadEvent, Partial<Record<UploadStatus, Expected>>][] = [
  [{ type: 'policy', category: 'valid', enabled: true, autoUploadSuspect: false }, {
    disabled: { status: 'pending', nextAttemptAt: null, lastErrorCode: null },
    awaiting_confirmation: { status: 'pending', nextAttemptAt: null, lastErrorCode: null },
  }],
  [{ type: 'duplicate_hold' }, Object.fromEntries(
    (['disabled', 'awaiting_confirmation', 'pending', 'retry_wait', 'paused'] as const).map((s) =>
      [s, { status: 'duplicate_held', nextAttemptAt: null, lastErrorCode: null, manualRequested: false }])),
  ],
  [{ type: 'confirm' }, Object.fromEntries(
    (['disabled', 'awaiting_confirmation', 'ignored', 'duplicate_held', 'paused', 'pending', 'retry_wait'] as const).map((s) =>
      [s, { status: 'pending', nextAttemptAt: null, lastErrorCode: null, manualRequested: true }])),
  ],
  [{ type: 'retry' }, Object.fromEntries((['failed', 'outcome_unknown'] as const).map((s) =>
    [s, { status: 'pending', attempts: 0, nextAttemptAt: null, lastErrorCode: null, manualRequested: true }])),
  ],
  [{ type: 'retry_now' }, { retry_wait: { status: 'pending', nextAttemptAt: null, manualRequested: true } }],
  [{ type: 'ignore' }, Object.fromEntries(
    (['pending', 'retry_wait', 'paused', 'awaiting_confirmation', 'duplicate_held'] as const).map((s) =>
      [s, { status: 'ignored', nextAttemptAt: null, manualRequested: false }])),
  ],
  [{ type: 'pause' }, { pending: { status: 'paused' }, retry_wait: { status: 'paused' } }],
  [{ type: 'logout_pause' }, {
    pending: { status: 'paused', pauseReason: 'logout', manualRequested: false },
    retry_wait: { status: 'paused', pauseReason: 'logout', manualRequested: false },
    paused: { status: 'paused', pauseReason: 'logout', manualRequested: false },
    uploading: { status: 'paused', pauseReason: 'logout', manualRequested: false, lastErrorCode: 'UPLOAD_OUTCOME_UNKNOWN' },
  }],
  [{ type: 'resume', now: NOW }, { paused: { status: 'pending', nextAttemptAt: null, lastErrorCode: null } }],
  [{ type: 'recover' }, { uploading: { status: 'pending', nextAttemptAt: null, lastErrorCode: 'UPLOAD_INTERRUPTED' } }],
  [{ type: 'defer' }, { uploading: { status: 'paused', attempts: 1, nextAttemptAt: null } }],
  [{ type: 'claim', now: NOW, requestContext: destination }, Object.fromEntries((['pending', 'retry_wait'] as const).map((s) =>
    [s, { status: 'uploading', attempts: 3, operationId: 'r-1:3', requestContext: destination, nextAttemptAt: null, lastErrorCode: null }])),
  ],
  [{ type: 'success', now: NOW }, {
    uploading: { status: 'uploaded', uploadedAt: NOW, nextAttemptAt: null, lastErrorCode: null, manualRequested: false },
  }],
  [{ type: 'failure', outcome: 'retryable', code: 'UPLOAD_RETRYABLE', now: NOW }, {
    uploading: { status: 'retry_wait', nextAttemptAt: NOW + 120_000, lastErrorCode: 'UPLOAD_RETRYABLE' },
  }],
];

const runningUploadEvents = new Set(['defer', 'claim', 'success', 'failure']);

describe('the transition table', () => {
  const cells = Transitions.flatMap(([event, moves]) => UploadStatuses.map((status) =>
    [event.type, status, event, moves[status] ?? (runningUploadEvents.has(event.type) ? 'conflict' : 'keep')] as const));

  it('has a row for every event', () => {
    expect(new Set(Transitions.map(([event]) => event.type)).size).toBe(14);
  });

  it.each(cells)('%s on %s', (_type, status, event, expected) => {
    const record = record_in(status);
    const got = outcome(record, event);
    if (typeof expected === 'string') expect(got).toBe(expected);
    else expect(got).toEqual({ ...record.upload, ...expected });
  });
});

describe('conditions inside a transition', () => {
  const policy = (category: string | null, enabled: boolean, autoUploadSuspect: boolean): UploadEvent =>
    ({ type: 'policy', category, enabled, autoUploadSuspect });

  it.each([
    ['valid', true, false, 'pending'],
    ['valid', false, true, 'awaiting_confirmation'],
    ['suspect', true, false, 'awaiting_confirmation'],
    ['suspect', true, true, 'pending'],
    ['suspect', false, true, 'awaiting_confirmation'],
    ['duplicate', true, true, 'awaiting_confirmation'],
    ['garbage', true, true, 'awaiting_confirmation'],
    [null, true, true, 'awaiting_confirmation'],
    ['something else', true, true, 'awaiting_confirmation'],
  ] as const)('policy for a %s receipt (enabled %s, suspects %s) moves a new record to %s', (category, enabled, auto, status) => {
    expect(outcome(record_in('disabled'), policy(category, enabled, auto))).toMatchObject({ status });
  });

  it.each([
    ['a capture that is not ready', record_in('disabled', {}, { captureStatus: 'incomplete' })],
    ['recognition that has not succeeded', { ...record_in('disabled'), ocr: { ...record_in('disabled').ocr, status: 'running' as const } }],
    ['a waiting record the policy does not want', record_in('awaiting_confirmation')],
  ])('policy leaves %s alone', (_name, record) => {
    expect(outcome(record, policy('suspect', true, false))).toBe('keep');
  });

  it('confirm starts the attempts again only when they are used up, and ends a logout pause', () => {
    expect(outcome(record_in('duplicate_held', { attempts: 5 }), { type: 'confirm' })).toMatchObject({ status: 'pending', attempts: 0 });
    expect(outcome(record_in('retry_wait', { attempts: 4 }), { type: 'confirm' })).toMatchObject({ attempts: 4 });
    const resumed = outcome(record_in('paused', { pauseReason: 'logout', manualRequested: false }), { type: 'confirm' }) as UploadState;
    expect(resumed).toMatchObject({ status: 'pending', manualRequested: true });
    expect('pauseReason' in resumed).toBe(false);
  });

  it('retry and ignore drop a pause reason; pause keeps the retry time', () => {
    expect('pauseReason' in (outcome(record_in('paused', { pauseReason: 'logout' }), { type: 'ignore' }) as UploadState)).toBe(false);
    expect(outcome(record_in('retry_wait', { nextAttemptAt: 9_999 }), { type: 'pause' })).toMatchObject({ status: 'paused', nextAttemptAt: 9_999 });
  });

  it('resume waits for a retry time still to come and leaves a logout pause alone', () => {
    expect(outcome(record_in('paused', { nextAttemptAt: NOW + 1 }), { type: 'resume', now: NOW }))
      .toMatchObject({ status: 'retry_wait', nextAttemptAt: NOW + 1, lastErrorCode: 'E_OLD' });
    expect(outcome(record_in('paused', { nextAttemptAt: NOW }), { type: 'resume', now: NOW })).toMatchObject({ status: 'pending' });
    expect(outcome(record_in('paused', { nextAttemptAt: null }), { type: 'resume', now: NOW })).toMatchObject({ status: 'pending' });
    expect(outcome(record_in('paused', { pauseReason: 'logout' }), { type: 'resume', now: NOW })).toBe('keep');
  });

  it('recover of an upload with its attempts used up gives an unknown outcome', () => {
    expect(outcome(record_in('uploading', { attempts: 5 }), { type: 'recover' }))
      .toMatchObject({ status: 'outcome_unknown', attempts: 5, lastErrorCode: 'UPLOAD_INTERRUPTED' });
  });

  it('defer never counts below zero', () => {
    expect(outcome(record_in('uploading', { attempts: 0 }), { type: 'defer' })).toMatchObject({ status: 'paused', attempts: 0 });
  });

  // A claim, then a logout's commit and the deferral's in either order: the attempt never left
  // the page, so both orders end where the claim began, paused by the logout.
  describe.each([
    ['the deferral lands first', ['defer', 'logout_pause']],
    ['the logout lands first', ['logout_pause', 'defer']],
  ] as const)('a deferred claim meeting a logout: %s', (_order, events) => {
    it.each([
      ['a first attempt', { status: 'pending', attempts: 0, operationId: null, lastErrorCode: null, nextAttemptAt: null }],
      ['a retry', { status: 'retry_wait', attempts: 2, operationId: 'r-1:3', lastErrorCode: 'UPLOAD_RETRYABLE', nextAttemptAt: PAST }],
    ] as const)('%s keeps its attempt count, code and real-time choice', (_name, before) => {
      let work = record_in(before.status, before);
      const claimed = apply_upload_event(work, { type: 'claim', now: NOW, requestContext: destination });
      if (!claimed.ok) throw claimed.error;
      work = claimed.value;
      for (const type of events) {
        const moved = apply_upload_event(work, { type });
        if (!moved.ok) throw moved.error;
        work = moved.value;
      }
      expect(work.upload).toEqual({
        ...record_in(before.status, before).upload, status: 'paused', pauseReason: 'logout', manualRequested: false,
        attempts: before.attempts, lastErrorCode: null, nextAttemptAt: null,
        ...(before.attempts === 0 ? { operationId: null } : { operationId: 'r-1:3' }),
      });
      expect(work.upload.requestContext).toBeUndefined();
    });
  });

  it.each([
    ['a capture that is not ready', record_in('pending', {}, { captureStatus: 'incomplete' })],
    ['no snapshot', record_in('pending', {}, { snapshotPath: null })],
    ['attempts used up', record_in('pending', { attempts: 5 })],
    ['a retry whose time has not come', record_in('retry_wait', { nextAttemptAt: NOW + 1 })],
    ['a retry without a time', record_in('retry_wait', { nextAttemptAt: null })],
  ])('claim of a record with %s is a conflict', (_name, record) => {
    expect(outcome(record, { type: 'claim', now: NOW, requestContext: destination })).toBe('conflict');
  });

  it('claim keeps the request context and operation id of an earlier claim, and copies a new one', () => {
    const earlier = { baseUrl: 'https://old.example', batchNo: 'B0', realtime: null };
    expect(outcome(record_in('pending', { requestContext: earlier, operationId: 'r-1:2' }), { type: 'claim', now: NOW, requestContext: destination }))
      .toMatchObject({ requestContext: earlier, operationId: 'r-1:2' });
    const claimed = apply_upload_event(record_in('pending'), { type: 'claim', now: NOW, requestContext: destination });
    expect(claimed.ok && claimed.value.upload.requestContext).not.toBe(destination);
    expect('requestContext' in (outcome(record_in('pending'), { type: 'claim', now: NOW }) as UploadState)).toBe(false);
  });

  it.each([
    [1, 'retryable', 'retry_wait', NOW + 30_000],
    [2, 'unknown', 'retry_wait', NOW + 120_000],
    [3, 'retryable', 'retry_wait', NOW + 600_000],
    [4, 'retryable', 'retry_wait', NOW + 1_800_000],
    [5, 'retryable', 'failed', null],
    [5, 'unknown', 'outcome_unknown', null],
    [1, 'terminal', 'failed', null],
  ] as const)('failure after attempt %s (%s) gives %s', (attempts, failure, status, nextAttemptAt) => {
    expect(outcome(record_in('uploading', { attempts }), { type: 'failure', outcome: failure, code: 'X', now: NOW }))
      .toMatchObject({ status, nextAttemptAt, lastErrorCode: 'X', attempts });
  });

  it('a request in flight at logout may still end in failure or success', () => {
    const paused = apply_upload_event(record_in('uploading', { manualRequested: true }), { type: 'logout_pause' });
    expect(paused.ok && paused.value.upload).toMatchObject({ status: 'paused', pauseReason: 'logout', lastErrorCode: 'UPLOAD_OUTCOME_UNKNOWN' });
    const work = (paused as { value: ReceiptWorkRecord }).value;
    expect(outcome(work, { type: 'failure', outcome: 'retryable', code: 'UPLOAD_RETRYABLE', now: NOW }))
      .toMatchObject({ status: 'paused', pauseReason: 'logout', lastErrorCode: 'UPLOAD_RETRYABLE', nextAttemptAt: null });
    const uploaded = outcome(work, { type: 'success', now: NOW }) as UploadState;
    expect(uploaded).toMatchObject({ status: 'uploaded', uploadedAt: NOW, manualRequested: false, lastErrorCode: null });
    expect('pauseReason' in uploaded).toBe(false);
  });

  it('answers the record itself when an applying event changes nothing', () => {
    const record = record_in('paused', { pauseReason: 'logout', manualRequested: false });
    expect(apply_upload_event(record, { type: 'logout_pause' })).toEqual({ ok: true, value: record });
    expect((apply_upload_event(record, { type: 'logout_pause' }) as { value: unknown }).value).toBe(record);
  });

  it('writes the upload keys in their order', () => {
    const moved = apply_upload_event(record_in('pending'), { type: 'claim', now: NOW, requestContext: destination });
    expect(Object.keys(moved.ok ? moved.value.upload : {})).toEqual(
      ['status', 'attempts', 'nextAttemptAt', 'operationId', 'uploadedAt', 'lastErrorCode', 'requestContext']);
  });
});

describe('constants', () => {
  it.each([[0, 30_000], [1, 30_000], [2, 120_000], [3, 600_000], [4, 1_800_000], [9, 1_800_000]])(
    'the delay after %s attempts is %s ms', (attempts, delay) => expect(retry_delay_ms(attempts)).toBe(delay));

  it('has a badge for every status but disabled', () => {
    expect(Object.keys(UploadStatusBadges).sort()).toEqual([...UploadStatuses].sort());
    expect(UploadStatusBadges.disabled).toBeNull();
    expect(UploadStatusBadges.duplicate_held).toBe('重複已攔截');
  });
});

describe('the destination of an attempt', () => {
  it.each([
    ['unknown', false, 'retry_wait', true],
    ['retryable', false, 'retry_wait', false],
    ['terminal', false, 'failed', false],
    ['unknown', true, 'retry_wait', true],
    ['retryable', true, 'retry_wait', true],
    ['terminal', true, 'failed', true],
  ] as const)('a %s failure (earlier attempt bound: %s) leaves %s and keeps the destination: %s', (outcomeName, destinationBound, status, kept) => {
    for (const record of [record_in('uploading', { requestContext: destination }), record_in('paused', { pauseReason: 'logout', requestContext: destination })]) {
      const moved = apply_upload_event(record, { type: 'failure', outcome: outcomeName, code: 'X', now: NOW, destinationBound });
      expect(moved.ok).toBe(true);
      if (!moved.ok) continue;
      if (record.upload.status === 'uploading') expect(moved.value.upload.status).toBe(status);
      expect(moved.value.upload.requestContext).toEqual(kept ? destination : undefined);
    }
  });
});

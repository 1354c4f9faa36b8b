// One rule says whether an upload attempt may have reached the service; the re-cut, the copy's
// release and the queue's claim all follow it, so every upload state is checked through each.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { system_clock } from '../../../src/platform/clock';
import { first_commit_document, type PersistRequest } from '../../../src/receipts/receipt_persistence';
import { without_unneeded_snapshots, work_needs_snapshot } from '../../../src/receipts/snapshot_needs';
import {
  attempt_may_have_arrived, create_work_record, UploadStatuses, type ReceiptWorkRecord, type UploadDestination,
  type UploadStatus,
} from '../../../src/receipts/work_record';
import { UploadQueue, type UploadQueueSettings } from '../../../src/upload/upload_queue';
import { apply_upload_event } from '../../../src/upload/upload_state_machine';
import { MemoryUploadRecords, ScriptedUploadPort } from '../../support/upload_fixture';

const BOUND: UploadDestination = {
  baseUrl: 'https://a.example/zh_tw/tarnwick', batchNo: 'BATCH_A', realtime: { autoRecognition: 'realtime', acceptedPriceVersion: 'p1' },
};
const OLD_COPY = '/w/snapshot-r-1-1-a.jpg';

function ready_work(status: UploadStatus, bound: boolean): ReceiptWorkRecord {
  const base = create_work_record('r-1', 'windows-media-ocr');
  return {
    ...base, captureStatus: 'ready', snapshotPath: OLD_COPY, ocr: { ...base.ocr, status: 'succeeded' },
    upload: {
      ...base.upload, status, attempts: status === 'pending' ? 0 : 1, operationId: 'r-1:1',
      ...(status === 'paused' ? { pauseReason: 'logout' as const } : {}),
      ...(bound ? { requestContext: BOUND } : {}),
    },
  };
}

const RECUT: PersistRequest = {
  kind: 'overwrite', photoPath: '/w/a.jpg', cropped: { bytes: new Uint8Array(1), mimeType: 'image/jpeg' } as never,
  original: null, capturedAt: 0, geometry: {} as never, options: {} as never, sourceDimensions: 'stored',
};
const IDS = { randomUuid: () => 'r-new' } as never;

// Every state with and without a stored destination. A stored destination means a claim that
// was neither refused for sure nor deferred; "uploading" and "outcome_unknown" are open even
// without one (records written before destinations were stored).
const ARRIVAL: [UploadStatus, boolean, boolean][] = UploadStatuses.flatMap((status) => [false, true].map((bound) => {
  const open = status === 'uploading' || status === 'outcome_unknown';
  return [status, bound, open || (bound && status !== 'uploaded')] as [UploadStatus, boolean, boolean];
}));

describe('an attempt that may have arrived', () => {
  it.each(ARRIVAL)('%s, destination stored %s: may have arrived %s', (status, bound, arrived) => {
    const work = ready_work(status, bound);
    expect(attempt_may_have_arrived(work.upload)).toBe(arrived);

    // The re-cut keeps such an upload as a retired revision with its copy and destination, so
    // the new revision does not send the same invoice again under a new name.
    const recut = first_commit_document({ work }, RECUT, '/w/a.json', IDS);
    expect(recut.retiredUploads ?? []).toHaveLength(arrived ? 1 : 0);
    if (arrived) {
      expect(recut.retiredUploads![0]).toMatchObject({ snapshotPath: OLD_COPY, upload: { status: 'outcome_unknown' } });
      if (bound) expect(recut.retiredUploads![0]!.upload.requestContext).toEqual(BOUND);
    }
    expect(recut.work!.upload.requestContext).toBeUndefined();
    const released = without_unneeded_snapshots({ ...recut, work: { ...recut.work!, captureStatus: 'ready', snapshotPath: null } });
    expect(released.freed.includes(OLD_COPY)).toBe(!arrived);

    // The copy of the live revision stays while the attempt may have arrived.
    if (arrived) expect(work_needs_snapshot(work)).toBe(true);

    // A claim keeps a bound destination; a deferral after it, with nothing sent, restores what
    // was there before the claim.
    if (status === 'pending' || status === 'retry_wait') {
      const due = { ...work, upload: { ...work.upload, nextAttemptAt: status === 'retry_wait' ? 0 : null } };
      const elsewhere: UploadDestination = { baseUrl: 'https://b.example/zh_tw/tarnwick', batchNo: 'BATCH_B', realtime: null };
      const claimed = apply_upload_event(due, { type: 'claim', now: 1, requestContext: elsewhere });
      if (!claimed.ok) throw claimed.error;
      expect(claimed.value.upload.requestContext).toEqual(bound ? BOUND : elsewhere);
      const deferred = apply_upload_event(claimed.value, { type: 'defer', destinationBound: attempt_may_have_arrived(due.upload) });
      if (!deferred.ok) throw deferred.error;
      expect(deferred.value.upload).toMatchObject({ status: 'paused', attempts: due.upload.attempts });
      expect(deferred.value.upload.requestContext).toEqual(bound ? BOUND : undefined);
      expect(attempt_may_have_arrived(deferred.value.upload)).toBe(arrived);
    }
  });
});

describe('a claim the queue defers before sending', () => {
  const START = Date.UTC(2026, 0, 5, 4, 0, 0);
  beforeEach(() => { vi.useFakeTimers({ now: START }); });
  afterEach(() => { vi.useRealTimers(); });

  // The claim commits, then a folder switch or a logout stops the queue before the request. The
  // logout's commit may land before the deferral's or after it.
  it.each<['folder switch' | 'logout', 'deferral first' | 'logout first']>([
    ['folder switch', 'deferral first'], ['logout', 'deferral first'], ['logout', 'logout first'],
  ])(
    'after a %s (%s), the receipt later goes where it belongs then, with today\'s options, and nothing pins it',
    async (interruption, order) => {
      const records = new MemoryUploadRecords();
      const port = new ScriptedUploadPort();
      const settings: UploadQueueSettings = {
        uploadEnabled: true, uploadCredentialConfigured: true, uploadBaseUrl: BOUND.baseUrl, autoUploadSuspect: false,
      };
      let realtime = BOUND.realtime;
      const queue = new UploadQueue({
        port, records, clock: system_clock, getSettings: () => settings, getRealtimeParameters: () => realtime,
        inScope: (record) => record.absolutePath.startsWith('/photos/'),
      });
      let paused: Promise<unknown> | null = null;
      const transition = records.transition.bind(records);
      records.transition = async (record, event) => {
        if (event.type === 'defer' && order === 'logout first') await paused;
        const next = await transition(record, event);
        if (event.type === 'claim' && paused === null) {
          paused = interruption === 'logout' ? queue.pauseForLogout() : Promise.resolve(queue.pauseAdmission());
        }
        return next;
      };
      await queue.onPhotoClassified(records.add('a'));
      await queue.idle();
      await paused;
      expect(port.sent).toEqual([]);
      const held = records.upload_of('a');
      expect(held).toMatchObject({ attempts: 0, operationId: null, lastErrorCode: null });
      expect(held.requestContext).toBeUndefined();
      expect(attempt_may_have_arrived(held)).toBe(false);

      settings.uploadBaseUrl = 'https://b.example/zh_tw/tarnwick';
      realtime = { autoRecognition: 'realtime', acceptedPriceVersion: 'p2' };
      records.edit('a', (record) => ({ ...record, batchName: 'BATCH_B' }));
      if (interruption === 'logout') await queue.resumeLogoutPaused();
      await queue.resumeAdmission();
      await queue.idle();
      expect(port.sent.map((sent) => sent.destination)).toEqual([
        { baseUrl: 'https://b.example/zh_tw/tarnwick', batchNo: 'BATCH_B', realtime },
      ]);
      expect(records.upload_of('a').status).toBe('uploaded');
    },
  );
});

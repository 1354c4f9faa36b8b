import { describe, expect, it } from 'vitest';
import { save_settings } from '../../../src/intents/intent_support';
import { RetiredUploadSettlement } from '../../../src/intents/retired_upload_settlement';
import type { RecoveryIssue, RetiredUploadDetails } from '../../../src/receipts/receipt_recovery';
import { intent_world, NOW } from '../../support/intent_world';

function retired_issue(name: string, details: Partial<RetiredUploadDetails>): RecoveryIssue {
  return {
    metadataPath: `/photos/${name}.jpg.json`, kind: 'retired-upload-unknown', errorCode: 'UPLOAD_OUTCOME_UNKNOWN',
    retiredUpload: {
      receiptId: `r-${name}`, contentRevision: 1, operationId: null, invoiceNumber: 'AB00000000', snapshotPath: null,
      batchName: 'B1', ...details,
    },
  };
}

async function settlement_world(options: { uploadFails?: (path: string) => boolean; settleFails?: (path: string) => boolean } = {}) {
  const world = await intent_world({ credential: true });
  await save_settings(world.settings, world.store, { uploadEnabled: true, currentBatchName: 'CURRENT' });
  const settled: [string, string, string][] = [];
  const uploaded: unknown[][] = [];
  const settlement = new RetiredUploadSettlement(world.host, {
    store: world.store, notifications: world.notices, settings: world.settings, clock: { now: () => NOW },
    listRemoteBatchDocuments: world.facade.listRemoteBatchDocuments,
    settleRetiredUploadOutcome: async (path, token, outcome) => {
      if (options.settleFails?.(path)) throw new Error('conflict');
      settled.push([path, `${token.receiptId}:${token.contentRevision}`, outcome]);
    },
    uploadRetiredSnapshot: async (...args) => {
      uploaded.push(args);
      if (options.uploadFails?.(args[2])) throw new Error('network');
    },
  });
  return { ...world, settlement, settled, uploaded };
}

describe('settling uploads a former version left unknown', () => {
  it('confirms, re-uploads or closes each, and lowers the summary by the settled ones', async () => {
    const world = await settlement_world({ uploadFails: (path) => path === '/snap/c' });
    world.native.script('list_remote_batch_documents', (args) =>
      (args['batchNo'] === 'B1' ? ['AB11111111'] : args['batchNo'] === 'RT' ? ['AB44444444'] : []));
    world.native.fault('list_remote_batch_documents', { error: { code: 'REMOTE_BATCH_UNAVAILABLE', message: 'x' } });
    const issues = [
      retired_issue('broken', { batchName: 'LOST', invoiceNumber: 'AB99999999' }),
      retired_issue('a', { invoiceNumber: 'AB11111111' }),
      retired_issue('b', { invoiceNumber: 'AB22222222', snapshotPath: '/snap/b' }),
      retired_issue('c', { invoiceNumber: 'AB33333333', snapshotPath: '/snap/c' }),
      retired_issue('d', { invoiceNumber: null }),
      retired_issue('rt', {
        invoiceNumber: 'AB44444444', batchName: 'ignored',
        requestContext: { baseUrl: 'https://batch.tallmarsh.app/zh_tw/tarnwick', batchNo: 'RT', realtime: { autoRecognition: 'realtime', acceptedPriceVersion: 'v1' } },
      }),
      retired_issue('lost-too', { batchName: 'LOST', invoiceNumber: 'AB55555555' }),
      { metadataPath: '/photos/x.jpg.json', kind: 'invalid', errorCode: 'METADATA_CORRUPT' },
    ];
    world.store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 0, retiredUploadUnknown: 7 }, issues });

    await world.settlement.settleRetiredUploadUnknowns();

    expect(world.settled).toEqual([
      ['/photos/a.jpg.json', 'r-a:1', 'uploaded'],
      ['/photos/b.jpg.json', 'r-b:1', 'uploaded'],
      ['/photos/c.jpg.json', 'r-c:1', 'failed'],
      ['/photos/rt.jpg.json', 'r-rt:1', 'uploaded'],
    ]);
    expect(world.uploaded.map((args) => args.slice(1, 4))).toEqual([['B1', '/snap/b', 'AB22222222'], ['B1', '/snap/c', 'AB33333333']]);
    // One listing per address and batch; the failed one is not asked again.
    expect(world.native.named('list_remote_batch_documents').map((call) => call.args['batchNo'])).toEqual(['LOST', 'B1', 'RT']);
    const startup = world.store.getState().startup;
    expect(startup.recovery).toMatchObject({ retiredUploadUnknown: 3 });
    expect((startup.issues as RecoveryIssue[]).map((issue) => issue.metadataPath)).toEqual([
      '/photos/broken.jpg.json', '/photos/d.jpg.json', '/photos/lost-too.jpg.json', '/photos/x.jpg.json',
    ]);
    expect(world.notices.messages('success')).toEqual(['舊版上傳結果已自動核銷：確認已上傳 2 張、已補上傳 1 張、確認未上傳 1 張（照片已保留）。']);
  });

  // The saved address has changed since the attempt: its stored destination, real-time or not,
  // is where it may have arrived.
  it.each([
    ['a real-time one', { autoRecognition: 'realtime', acceptedPriceVersion: 'v1' } as const],
    ['one without a real-time option', null],
  ])('looks for a retired upload with %s where it was sent, and re-uploads it there', async (_name, realtime) => {
    const world = await settlement_world();
    const sentTo = 'https://old.tallmarsh.app/zh_tw/tarnwick';
    world.native.script('list_remote_batch_documents', () => []);
    world.store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 0, retiredUploadUnknown: 1 }, issues: [
      retired_issue('a', { batchName: 'LOCAL', snapshotPath: '/snap/a', requestContext: { baseUrl: sentTo, batchNo: 'SENT', realtime } }),
    ] });

    await world.settlement.settleRetiredUploadUnknowns();

    expect(world.native.named('list_remote_batch_documents').map((call) => [call.args['baseUrl'], call.args['batchNo']]))
      .toEqual([[sentTo, 'SENT']]);
    expect(world.uploaded).toEqual([[sentTo, 'SENT', '/snap/a', 'AB00000000', realtime ?? undefined]]);
    expect(world.settled).toEqual([['/photos/a.jpg.json', 'r-a:1', 'uploaded']]);
  });

  it('an issue whose settlement fails stays listed; nothing settled shows nothing', async () => {
    const world = await settlement_world({ settleFails: () => true });
    world.native.script('list_remote_batch_documents', () => ['AB00000000']);
    world.store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 0, retiredUploadUnknown: 1 }, issues: [retired_issue('a', {})] });
    await world.settlement.settleRetiredUploadUnknowns();
    expect(world.store.getState().startup.issues).toHaveLength(1);
    expect(world.notices.shown).toEqual([]);
  });

  it('does nothing while uploads are off', async () => {
    const world = await settlement_world();
    await save_settings(world.settings, world.store, { uploadEnabled: false });
    world.store.setStartup({ status: 'ready', errorCode: null, recovery: null, issues: [retired_issue('a', {})] });
    await world.settlement.settleRetiredUploadUnknowns();
    expect(world.native.named('list_remote_batch_documents')).toEqual([]);
  });
});

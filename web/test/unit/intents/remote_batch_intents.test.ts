import { describe, expect, it } from 'vitest';
import { duplicate_window_start } from '../../../src/intents/duplicate_intents';
import { save_settings } from '../../../src/intents/intent_support';
import { latest_remote_batch_time, merge_remote_batches, remote_batches_created_after } from '../../../src/intents/remote_batch_list';
import { intent_world, NOW, settle } from '../../support/intent_world';

const batch = (batchNo: string, createdAt: string, title = batchNo) => ({ batchNo, title, createdAt });
const TODAY = 'BATCH_20260110';

describe('remote batch list functions', () => {
  it('merge by number, fetched entries winning, newest first', () => {
    const saved = [batch('A', '2026-01-01T00:00:00Z', 'old'), batch('B', '2026-01-03T00:00:00Z')];
    const fetched = [batch('A', '2026-01-01T00:00:00Z', 'new'), batch('C', '2026-01-02T00:00:00Z')];
    expect(merge_remote_batches(saved, fetched).map((entry) => [entry.batchNo, entry.title])).toEqual([['B', 'B'], ['C', 'C'], ['A', 'new']]);
  });

  it.each([
    [[], null],
    [[batch('A', '2026-01-01T00:00:00Z'), batch('B', '2026-01-03T00:00:00Z')], '2026-01-03T00:00:00Z'],
  ])('latest of %j is %s', (list, latest) => {
    expect(latest_remote_batch_time(list)).toBe(latest);
  });

  it.each([
    ['2026-01-03T23:30:00-02:00', '2026-01-04'],
    ['2026-01-03T00:30:00+08:00', '2026-01-02'],
    [null, null],
    ['not a time', null],
  ])('created after %s is %s', (time, date) => {
    expect(remote_batches_created_after(time)).toBe(date);
  });
});

describe('remote batch sync', () => {
  it('lists every batch and saves them with their newest time', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('list_remote_batches', () => [batch('A', '2026-01-01T00:00:00Z'), batch('B', '2026-01-05T00:00:00Z')]);
    await world.batches.syncRemoteBatches();
    expect(world.native.named('list_remote_batches')[0]?.args['createdAfter']).toBeNull();
    expect(world.settings.getSettings()).toMatchObject({
      remoteBatches: [batch('B', '2026-01-05T00:00:00Z'), batch('A', '2026-01-01T00:00:00Z')], remoteBatchesUpdatedAt: '2026-01-05T00:00:00Z',
    });
    expect(world.notices.messages('success')).toEqual(['遠端批次已同步（共 2 個批次）']);
  });

  it('a failed sync empties the local list', async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, { remoteBatches: [batch('A', '2026-01-01T00:00:00Z')], selectedBatchNo: 'A' });
    world.native.fault('list_remote_batches', { error: { code: 'REMOTE_BATCH_UNAUTHORIZED', message: '金鑰無效' } });
    await world.batches.syncRemoteBatches();
    expect(world.settings.getSettings()).toMatchObject({ remoteBatches: [], selectedBatchNo: null });
    expect(world.notices.messages('warning')).toEqual(['遠端批次同步失敗：金鑰無效。本地批次資料已清空']);
  });

  it('a listing that answers after a logout cleared the list is dropped', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('list_remote_batches', () => [batch('A', '2026-01-01T00:00:00Z')]);
    world.native.fault('list_remote_batches', { delayMs: 20 });
    const sync = world.batches.syncRemoteBatches();
    await world.batches.clearRemoteBatchFields();
    await sync;
    expect(world.settings.getSettings().remoteBatches).toEqual([]);
    expect(world.notices.shown).toEqual([]);
  });

  it('refuses to run twice at once', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('list_remote_batches', () => []);
    world.native.fault('list_remote_batches', { delayMs: 10 });
    await Promise.all([world.batches.syncRemoteBatches(), world.batches.syncRemoteBatches()]);
    expect(world.native.named('list_remote_batches')).toHaveLength(1);
  });

  it('a refresh asks from the UTC date of the newest saved batch and merges', async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, {
      remoteBatches: [batch('A', '2026-01-03T20:00:00-06:00')], remoteBatchesUpdatedAt: '2026-01-03T20:00:00-06:00',
    });
    world.native.script('list_remote_batches', () => [batch('B', '2026-01-06T00:00:00Z')]);
    await world.batches.refreshRemoteBatches();
    expect(world.native.named('list_remote_batches')[0]?.args['createdAfter']).toBe('2026-01-04');
    expect(world.settings.getSettings().remoteBatches.map((entry) => entry.batchNo)).toEqual(['B', 'A']);
  });
});

describe('choosing the target batch', () => {
  it('selects a batch with its document numbers', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('list_remote_batch_documents', (args) => (args['batchNo'] === 'B7' ? ['AB12345678', 'CD87654321'] : []));
    await world.batches.selectRemoteBatch('  B7 ');
    expect(world.settings.getSettings()).toMatchObject({
      selectedBatchNo: 'B7', currentBatchName: 'B7', selectedBatchDocumentNumbers: ['AB12345678', 'CD87654321'],
    });
    expect(world.notices.messages('success')).toEqual(['已選擇批次 B7（2 個票據號）']);
  });

  it('an earlier choice that answers last does not overwrite the later one', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('list_remote_batch_documents', (args) => [`${args['batchNo'] as string}-doc`]);
    world.native.fault('list_remote_batch_documents', { delayMs: 30 });
    const first = world.batches.selectRemoteBatch('SLOW');
    await world.batches.selectRemoteBatch('FAST');
    await first;
    expect(world.settings.getSettings()).toMatchObject({ selectedBatchNo: 'FAST', selectedBatchDocumentNumbers: ['FAST-doc'] });
  });

  it('a failed choice warns and changes nothing', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('list_remote_batch_documents', { error: { code: 'REMOTE_BATCH_UNAVAILABLE', message: '網路中斷' } });
    await world.batches.selectRemoteBatch('B7');
    expect(world.settings.getSettings().selectedBatchNo).toBeNull();
    expect(world.notices.messages('warning')).toEqual(['無法選擇批次 B7：網路中斷']);
  });

  it('creating a batch targets it with no known documents; a blank name does nothing', async () => {
    const world = await intent_world();
    await world.batches.createRemoteBatch('   ');
    expect(world.native.named('save_settings')).toEqual([]);
    await world.batches.createRemoteBatch(' 三月報帳 ');
    expect(world.settings.getSettings()).toMatchObject({ selectedBatchNo: '三月報帳', currentBatchName: '三月報帳', selectedBatchDocumentNumbers: [] });
    expect(world.logged).toEqual([{ event: 'settings', phase: 'success', stage: 'batch_created' }]);
  });

  it('an uploaded batch joins the saved list once', async () => {
    const world = await intent_world();
    await world.batches.registerUploadedBatch('B9');
    await world.batches.registerUploadedBatch('B9');
    expect(world.settings.getSettings().remoteBatches).toEqual([batch('B9', new Date(NOW).toISOString())]);
    expect(world.devLog).toEqual(['上傳成功，本地批次清單新增：B9']);
  });

  it("today's batch is adopted, with its documents when the service knows it", async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, { remoteBatches: [batch(TODAY, '2026-01-10T01:00:00Z')], currentBatchName: 'OLD' });
    world.native.script('list_remote_batch_documents', () => ['AB12345678']);
    await world.batches.switchToTodayBatch();
    expect(world.settings.getSettings()).toMatchObject({
      currentBatchName: TODAY, currentBatchDate: '20260110', selectedBatchNo: TODAY, selectedBatchDocumentNumbers: ['AB12345678'],
    });
    expect(world.notices.messages('success')).toEqual([`已切換回今日批次：${TODAY}`]);
    await world.batches.switchToTodayBatch();
    expect(world.notices.shown).toHaveLength(1);
  });
});

describe('duplicate check remote cache', () => {
  it.each([[0, '2026-01-10'], [7, '2026-01-03'], [30, '2025-12-11'], [60, '2025-11-11']])(
    'a window of %i days starts on %s', (days, date) => {
      expect(duplicate_window_start(NOW, days)).toBe(date);
    });

  it('holds the document numbers of the batches listed for the window, replacing the old cache', async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, {
      duplicateCheck: { scope: 'all-batches', windowDays: 30 },
      duplicateCheckRemote: { batches: [{ batchNo: 'ANCIENT', documentNumbers: ['ZZ00000000'] }], updatedAt: '2025-01-01T00:00:00Z', windowDays: 60 },
    });
    world.native.script('list_remote_batches', () => [batch('B1', '2025-12-20T00:00:00Z'), batch('B2', '2026-01-09T00:00:00Z')]);
    world.native.script('list_remote_batch_documents', (args) => [`${args['batchNo'] as string}-1`]);
    await world.duplicates.refreshDuplicateCheckCache();
    expect(world.native.named('list_remote_batches').map((call) => call.args['createdAfter'])).toEqual(['2025-12-11']);
    expect(world.native.named('list_remote_batch_documents').map((call) => call.args['batchNo'])).toEqual(['B1', 'B2']);
    expect(world.settings.getSettings().duplicateCheckRemote).toEqual({
      batches: [{ batchNo: 'B1', documentNumbers: ['B1-1'] }, { batchNo: 'B2', documentNumbers: ['B2-1'] }],
      updatedAt: new Date(NOW).toISOString(), windowDays: 30,
    });
  });

  it('without a key there is nothing to refresh: no listing and no warning', async () => {
    const world = await intent_world();
    await save_settings(world.settings, world.store, { duplicateCheck: { scope: 'all-batches', windowDays: 7 } });
    world.native.fault('list_remote_batches', { error: { code: 'REMOTE_BATCH_UNAUTHORIZED', message: '未登入' } });
    await world.duplicates.refreshDuplicateCheckCache();
    expect(world.native.named('list_remote_batches')).toEqual([]);
    expect(world.notices.messages('warning')).toEqual([]);
  });

  it('a failed refresh keeps the old cache', async () => {
    const world = await intent_world({ credential: true });
    const old = { batches: [{ batchNo: 'B1', documentNumbers: ['AB12345678'] }], updatedAt: '2026-01-09T00:00:00.000Z', windowDays: 7 };
    await save_settings(world.settings, world.store, { duplicateCheckRemote: old });
    world.native.fault('list_remote_batches', { error: { code: 'REMOTE_BATCH_UNAVAILABLE', message: '逾時' } });
    await world.duplicates.refreshDuplicateCheckCache();
    expect(world.settings.getSettings().duplicateCheckRemote).toEqual(old);
    expect(world.notices.messages('warning')).toEqual(['查重遠端資料同步失敗：逾時，將繼續使用舊資料']);
  });

  it('a refresh for a window that changed meanwhile is dropped and runs again for the new window', async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, { duplicateCheck: { scope: 'all-batches', windowDays: 7 } });
    world.native.script('list_remote_batches', (args) => [batch(`since-${args['createdAfter'] as string}`, '2026-01-09T00:00:00Z')]);
    world.native.script('list_remote_batch_documents', () => []);
    world.native.fault('list_remote_batches', { delayMs: 20 });
    const first = world.duplicates.refreshDuplicateCheckCache();
    await world.duplicates.setDuplicateCheckWindow(60);
    await first;
    expect(world.settings.getSettings().duplicateCheckRemote).toMatchObject({
      batches: [{ batchNo: 'since-2025-11-11', documentNumbers: [] }], windowDays: 60,
    });
  });

  it('choosing all batches without a key changes nothing; with a key it fills the cache', async () => {
    const world = await intent_world();
    await world.duplicates.setDuplicateCheckScope('all-batches');
    expect(world.settings.getSettings().duplicateCheck.scope).toBe('current-batch');
    expect(world.native.named('save_settings')).toEqual([]);

    const keyed = await intent_world({ credential: true });
    keyed.native.script('list_remote_batches', () => []);
    await keyed.duplicates.setDuplicateCheckScope('all-batches');
    expect(keyed.settings.getSettings().duplicateCheck.scope).toBe('all-batches');
    expect(keyed.native.named('list_remote_batches')).toHaveLength(1);
  });

  it('the guardrail falls back to the current batch once the key is gone', async () => {
    const world = await intent_world({ credential: true });
    await save_settings(world.settings, world.store, {
      duplicateCheck: { scope: 'all-batches' }, duplicateCheckRemote: { batches: [{ batchNo: 'B', documentNumbers: ['x'] }], updatedAt: 'x' },
    });
    await world.credentialChanges.deleteUploadCredential();
    await settle();
    expect(world.settings.getSettings()).toMatchObject({
      duplicateCheck: { scope: 'current-batch' }, duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: 7 },
    });
    expect(world.notices.messages('warning')).toEqual(['API Key 已移除，查重範圍已回退為本批次']);
  });
});

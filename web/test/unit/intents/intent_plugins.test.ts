import { describe, expect, it } from 'vitest';
import { build_intent_plugins } from '../../../src/intents/intent_plugins';
import { save_settings } from '../../../src/intents/intent_support';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import type { PartialSettings } from '../../../src/settings/app_settings';
import { SettingsRepository } from '../../../src/settings/settings_repository';
import { AppStateStore } from '../../../src/state/app_state_store';
import { FakeNative } from '../../support/fake_native';
import { API_KEY, native_capabilities, NoticeRecorder, NOW, QueueRecorder, settle } from '../../support/intent_world';
import { storage_over } from '../../support/storage_harness';

async function plugged() {
  const native = new FakeNative();
  const { facade, storage } = storage_over(native);
  const settings = new SettingsRepository({ load: () => facade.loadSettings(), save: (json) => facade.saveSettings(json) });
  await settings.load();
  const store = new AppStateStore(settings.getSettings());
  store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  const notices = new NoticeRecorder();
  const queue = new QueueRecorder();
  const host = {
    ready: true, repairInProgress: false,
    persistSettings: async (partial: PartialSettings) => {
      try {
        await save_settings(settings, store, partial);
        return true;
      } catch {
        return false;
      }
    },
  };
  const statistics: [string, string[]][] = [];
  const plugins = build_intent_plugins(host, {
    store, notifications: notices, settings, clock: { now: () => NOW }, runtimeLog: () => {}, log: () => {},
    getRuntimeCapabilities: native_capabilities, getOcrProviders: () => ['windows-media-ocr', 'none'],
    uploadCredentials: { set: facade.setUploadCredential, delete: facade.deleteUploadCredential, has: facade.hasUploadCredential },
    fetchMe: facade.fetchMe, listRemoteBatches: facade.listRemoteBatches, listRemoteBatchDocuments: facade.listRemoteBatchDocuments,
    uploadService: queue, retryRecovery: () => undefined,
    batchStatistics: (name, records) => { statistics.push([name, records.map((record) => record.fileName)]); return { batchName: name }; },
    prepareOcrProvider: () => undefined, findReadyOcrProvider: async () => null, receiptProcessing: { retryFailed: () => undefined },
    chooseDirectory: () => undefined, photos: storage, cleanOldPhotos: facade.cleanOldPhotos, applyMirror: () => {},
  });
  return { native, settings, store, notices, queue, host, plugins, statistics };
}

describe('the composed intent groups', () => {
  it('a login syncs the remote batches; removing the key clears them and narrows the duplicate scope', async () => {
    const world = await plugged();
    world.native.script('fetch_me', () => ({ displayName: '王' }));
    world.native.script('list_remote_batches', () => [{ batchNo: 'B1', title: 'B1', createdAt: '2026-01-09T00:00:00Z' }]);
    world.native.script('list_remote_batch_documents', () => []);
    expect(await world.plugins.cloud.loginWithCredential(API_KEY)).toEqual({ ok: true });
    await settle();
    expect(world.settings.getSettings().remoteBatches.map((batch) => batch.batchNo)).toEqual(['B1']);
    await world.plugins.cloud.setDuplicateCheckScope('all-batches');
    expect(world.settings.getSettings().duplicateCheck.scope).toBe('all-batches');

    await world.plugins.credentials.deleteUploadCredential();
    await settle();
    expect(world.settings.getSettings()).toMatchObject({ remoteBatches: [], uploadCredentialConfigured: false, duplicateCheck: { scope: 'current-batch' } });
  });

  it.each([['a window the settings do not offer', 5], ['a negative window', -7]])('%s is refused and nothing changes', async (_name, days) => {
    const world = await plugged();
    await world.plugins.cloud.setDuplicateCheckWindow(days);
    expect(world.settings.getSettings().duplicateCheck.windowDays).toBe(7);
  });

  it('an unknown duplicate scope is refused', async () => {
    const world = await plugged();
    await world.plugins.cloud.setDuplicateCheckScope('everything');
    expect(world.settings.getSettings().duplicateCheck.scope).toBe('current-batch');
  });

  it('batch statistics count the recent photos of the current batch, or of today with those without a batch', async () => {
    const world = await plugged();
    const photo = (fileName: string, batchName: string | null) => ({ fileName, batchName, batchId: null }) as unknown as RecentPhotoRecord;
    world.store.setRecentPhotos([photo('a.jpg', 'B1'), photo('b.jpg', 'BATCH_20260110'), photo('c.jpg', null)]);
    world.plugins.cloud.getBatchStatistics();
    await save_settings(world.settings, world.store, { currentBatchName: 'B1' });
    world.plugins.cloud.getBatchStatistics();
    expect(world.statistics).toEqual([['BATCH_20260110', ['b.jpg', 'c.jpg']], ['B1', ['a.jpg']]]);
  });

  it('the clean-up always asks for the 45-day period of the save folder', async () => {
    const world = await plugged();
    await save_settings(world.settings, world.store, { saveDirectory: '/home/user/Pictures/TallMarsh' });
    world.native.script('clean_old_photos', () => ({ count: 0 }));
    await world.plugins.housekeeping.cleanOldPhotos(true);
    expect(world.native.named('clean_old_photos')[0]?.args).toMatchObject({ days: 45, dryRun: true, directory: '/home/user/Pictures/TallMarsh' });
  });
});

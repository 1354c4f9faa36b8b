import { describe, expect, it } from 'vitest';
import { CleanupIntents, PHOTO_KEEP_DAYS } from '../../../src/intents/cleanup_intents';
import { HousekeepingIntents, HousekeepingTexts } from '../../../src/intents/housekeeping_intents';
import { save_settings } from '../../../src/intents/intent_support';
import type { PartialSettings } from '../../../src/settings/app_settings';
import { SettingsRepository } from '../../../src/settings/settings_repository';
import { AppStateStore } from '../../../src/state/app_state_store';
import { FakeNative } from '../../support/fake_native';
import { native_capabilities, NoticeRecorder } from '../../support/intent_world';
import { FOLDER, storage_over } from '../../support/storage_harness';

const OTHER = '/home/user/Receipts';

async function housekeeping_world() {
  const native = new FakeNative();
  native.allowed.add(FOLDER);
  native.folders.add(FOLDER);
  let text: string | null = null;
  const settings = new SettingsRepository({ load: async () => text, save: async (json) => { text = json; } });
  await settings.load();
  const store = new AppStateStore(settings.getSettings());
  await save_settings(settings, store, { saveDirectory: FOLDER });
  store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  const { facade, storage } = storage_over(native, FOLDER);
  const notices = new NoticeRecorder();
  const host = { ready: true, repairInProgress: false, mirrored: [] as boolean[], applyMirror(mirrored: boolean) { host.mirrored.push(mirrored); } };
  let capabilities = native_capabilities();
  const persistSettings = async (partial: PartialSettings) => {
    await save_settings(settings, store, partial);
    return true;
  };
  // A folder change as start-up runs it: the picker grants a folder, storage ensures and keeps it.
  let pickerFails = false;
  const chooseDirectory = async () => {
    if (pickerFails) throw new Error('');
    const chosen = await facade.chooseSaveDirectory();
    if (chosen === null) return;
    await storage.applyDirectorySelection(chosen);
  };
  const housekeeping = new HousekeepingIntents(host, {
    store, notifications: notices, settings, persistSettings, getRuntimeCapabilities: () => capabilities, chooseDirectory,
    photos: { openDirectory: () => storage.openDirectory(), revealFile: (path) => storage.revealFile(path) },
    retryRecovery: () => undefined,
  });
  const cleanup = new CleanupIntents(host, {
    store, notifications: notices, settings, cleanOldPhotos: facade.cleanOldPhotos, deleteInvalidReceipt: facade.deleteInvalidReceipt,
  });
  return {
    native, settings, store, notices, host, housekeeping, cleanup,
    setCapabilities: (next: typeof capabilities) => { capabilities = next; },
    failPicker: () => { pickerFails = true; },
  };
}

describe('save folder', () => {
  it('choosing a folder runs the picker flow, after which the folder opens the new one', async () => {
    const world = await housekeeping_world();
    world.native.nextChosenDirectory = OTHER;
    await world.housekeeping.chooseSaveDirectory();
    expect(world.native.named('choose_save_directory')).toHaveLength(1);
    expect(world.native.named('ensure_directory').map((call) => call.args['path'])).toEqual([OTHER]);
    await world.housekeeping.openSaveDirectory();
    expect(world.native.named('open_directory').map((call) => call.args['path'])).toEqual([OTHER]);
  });

  it.each([
    ['during a repair it asks to wait', (w: Awaited<ReturnType<typeof housekeeping_world>>) => { w.host.repairInProgress = true; }, [HousekeepingTexts.busySaving]],
    ['without the folder picker it does nothing', (w: Awaited<ReturnType<typeof housekeeping_world>>) => {
      w.setCapabilities({ ...native_capabilities(), chooseDirectory: false });
    }, []],
  ])('%s', async (_name, arrange, messages) => {
    const world = await housekeeping_world();
    arrange(world);
    await world.housekeeping.chooseSaveDirectory();
    expect(world.native.named('choose_save_directory')).toEqual([]);
    expect(world.notices.messages()).toEqual(messages);
  });

  it('works while start-up has failed, and a failing flow shows its fallback', async () => {
    const world = await housekeeping_world();
    world.host.ready = false;
    world.native.nextChosenDirectory = null;
    await world.housekeeping.chooseSaveDirectory();
    expect(world.native.named('choose_save_directory')).toHaveLength(1);
    world.failPicker();
    await world.housekeeping.chooseSaveDirectory();
    expect(world.notices.shown).toEqual([{ level: 'error', code: 'UNKNOWN', message: HousekeepingTexts.chooseFailed }]);
  });

  it('opens the save folder; a refused folder shows the back end code', async () => {
    const world = await housekeeping_world();
    await world.housekeeping.openSaveDirectory();
    expect(world.native.named('open_directory').map((call) => call.args['path'])).toEqual([FOLDER]);
    world.native.fault('open_directory', { error: { code: 'DIRECTORY_NOT_ALLOWED', message: 'x' } });
    await world.housekeeping.openSaveDirectory();
    expect(world.notices.shown.at(-1)).toMatchObject({ level: 'error', code: 'DIRECTORY_NOT_ALLOWED' });
  });

  it('reveals a photo; a photo outside the allowed folders is refused; after shutdown nothing runs', async () => {
    const world = await housekeeping_world();
    world.native.writeFile(`${FOLDER}/a.jpg`, 'x');
    await world.housekeeping.revealPhoto(`${FOLDER}/a.jpg`);
    await world.housekeeping.revealPhoto('/etc/passwd');
    expect(world.native.named('reveal_file')).toHaveLength(2);
    expect(world.notices.shown).toEqual([{ level: 'error', code: 'FILE_NOT_ALLOWED', message: expect.any(String) }]);
    world.store.setStartup({ status: 'disposed', errorCode: null, recovery: null });
    await world.housekeeping.revealPhoto(`${FOLDER}/a.jpg`);
    expect(world.native.named('reveal_file')).toHaveLength(2);
  });

  it('mirroring saves the setting and mirrors the preview as saved', async () => {
    const world = await housekeeping_world();
    await world.housekeeping.toggleMirror(true);
    expect(world.settings.getSettings().mirrorPreview).toBe(true);
    expect(world.host.mirrored).toEqual([true]);
  });
});

describe('clean-up of old photos', () => {
  type World = Awaited<ReturnType<typeof housekeeping_world>>;
  it.each([
    ['a dry run', true, (_w: World) => {}, { directory: FOLDER, days: PHOTO_KEEP_DAYS, dryRun: true }],
    ['the real run', false, (_w: World) => {}, { directory: FOLDER, days: PHOTO_KEEP_DAYS, dryRun: false }],
    ['before start-up finished', true, (w: World) => { w.host.ready = false; }, null],
    ['without a save folder', false, async (w: World) => { await save_settings(w.settings, w.store, { saveDirectory: null }); }, null],
  ])('%s', async (_name, dryRun, arrange, expectedArgs) => {
    const world = await housekeeping_world();
    world.native.script('clean_old_photos', () => ({ deleted: 3 }));
    await arrange(world);
    const result = await world.cleanup.cleanOldPhotos(dryRun);
    const calls = world.native.named('clean_old_photos');
    if (expectedArgs === null) {
      expect(result).toBeNull();
      expect(calls).toEqual([]);
    } else {
      expect(result).toEqual({ deleted: 3 });
      expect(calls.map((call) => ({ directory: call.args['directory'], days: call.args['days'], dryRun: call.args['dryRun'] }))).toEqual([expectedArgs]);
    }
  });

  it('keeps photos 45 days', () => {
    expect(PHOTO_KEEP_DAYS).toBe(45);
  });

  it('a failure shows an error and gives null', async () => {
    const world = await housekeeping_world();
    world.native.fault('clean_old_photos', { error: { code: 'DIRECTORY_NOT_ALLOWED', message: 'x' } });
    expect(await world.cleanup.cleanOldPhotos(true)).toBeNull();
    expect(world.notices.shown).toMatchObject([{ level: 'error', code: 'DIRECTORY_NOT_ALLOWED' }]);
  });
});

describe('clean-up of invalid receipt records', () => {
  it('of three invalid records one cannot be deleted: two go, the summary drops by 2 and the notice says 2', async () => {
    const world = await housekeeping_world();
    for (const name of ['a', 'b']) world.native.writeFile(`${FOLDER}/${name}.jpg.json`, '{}');
    const issues = [
      { metadataPath: `${FOLDER}/a.jpg.json`, kind: 'invalid', errorCode: 'METADATA_CORRUPT' },
      { metadataPath: '/elsewhere/c.jpg.json', kind: 'invalid', errorCode: 'METADATA_CORRUPT' },
      { metadataPath: `${FOLDER}/b.jpg.json`, kind: 'invalid', errorCode: 'METADATA_CORRUPT' },
      { metadataPath: `${FOLDER}/d.jpg.json`, kind: 'incomplete', errorCode: 'METADATA_CORRUPT' },
    ];
    world.store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 1, invalid: 3 }, issues });
    await world.cleanup.autoCleanInvalidRecoveryIssues();
    expect(world.native.files.has(`${FOLDER}/a.jpg.json`)).toBe(false);
    const startup = world.store.getState().startup;
    expect(startup.recovery).toEqual({ incomplete: 1, invalid: 1 });
    expect((startup.issues as { metadataPath: string }[]).map((issue) => issue.metadataPath)).toEqual(['/elsewhere/c.jpg.json', `${FOLDER}/d.jpg.json`]);
    expect(world.notices.messages('success')).toEqual(['已自動清理資料異常的收據資料 2 筆（含對應照片）。']);
  });

  it('before start-up finished nothing is deleted', async () => {
    const world = await housekeeping_world();
    world.host.ready = false;
    world.store.setStartup({ status: 'loading', errorCode: null, recovery: { incomplete: 0, invalid: 1 },
      issues: [{ metadataPath: `${FOLDER}/a.jpg.json`, kind: 'invalid', errorCode: 'METADATA_CORRUPT' }] });
    await world.cleanup.autoCleanInvalidRecoveryIssues();
    expect(world.native.named('delete_invalid_receipt')).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { probe_runtime_capabilities } from '../../../src/bridge/runtime_capabilities';
import { browser_storage_error } from '../../../src/browser/browser_errors';
import { browser_world } from '../../support/browser_harness';

describe('the browser command facade', () => {
  it('passes the handshake as a browser installation', async () => {
    const world = browser_world();
    expect(await probe_runtime_capabilities(world.tab(), world.clock, 'browser')).toMatchObject({
      isDesktop: false, verified: true, filePersistence: 'indexeddb', chooseDirectory: false, revealFile: false,
      ocrProviders: 'none', uploadTransport: 'none',
    });
  });

  it('answers the folder, credential and recognition calls of this mode', async () => {
    const tab = browser_world().tab();
    expect(await tab.getDefaultPictureDirectory()).toBe('browser://photos');
    expect(await tab.chooseSaveDirectory()).toBeNull();
    expect(await tab.hasUploadCredential()).toBe(false);
    expect(await tab.getSupportedOcrProviders()).toEqual(['none']);
    await expect(tab.setUploadCredential('sk-1')).rejects.toEqual(
      { code: 'CREDENTIAL_UNAVAILABLE', message: '瀏覽器模式不支援安全憑證與雲端上傳' });
    await expect(tab.getNativeLifetimeMetrics()).rejects.toEqual(
      { code: 'RUNTIME_UNAVAILABLE', message: '瀏覽器模式不支援原生作業生命週期指標' });
    await expect(tab.getNativeSnapshotReclamationReport()).rejects.toEqual(
      { code: 'RUNTIME_UNAVAILABLE', message: '瀏覽器模式不支援原生處理影像回收檢查' });
  });

  it('offers no recognition, upload or desktop window operations', () => {
    const tab = browser_world().tab() as unknown as Record<string, unknown>;
    for (const name of ['ocrRecognize', 'uploadInvoicePhoto', 'fetchMe', 'revealFile', 'openLogWindow', 'runtimeLog', 'cleanOldPhotos']) {
      expect(tab[name], name).toBeUndefined();
    }
  });

  it('deleting the credential runs the settings clean-up again', async () => {
    const world = browser_world();
    world.localStorage.setItem('tallmarsh-settings', '{"uploadApiKey":"k","a":1}');
    await world.tab().deleteUploadCredential();
    expect(world.localStorage.getItem('tallmarsh-settings')).toBe('{"a":1}');
  });

  it('a database that cannot be opened is STORAGE_UNAVAILABLE', async () => {
    const world = browser_world();
    const broken = { ...world.indexedDb, factory: { open: () => { throw Object.assign(new Error('no'), { name: 'SecurityError' }); } } as unknown as IDBFactory };
    await expect(world.tab({ indexedDb: broken }).readReceiptMetadata('browser://photos/a.jpg.json')).rejects.toMatchObject(
      { code: 'STORAGE_UNAVAILABLE', message: '瀏覽器儲存空間無法開啟，請關閉其他分頁後重試' });
  });

  it('a blocked upgrade fails after 2 s', async () => {
    const world = browser_world();
    // an older connection that never closes blocks the upgrade to version 6
    const old = await new Promise<IDBDatabase>((resolve) => {
      const request = world.indexedDb.factory.open('tallmarsh', 5);
      request.onsuccess = () => resolve(request.result);
    });
    old.onversionchange = () => undefined;
    const timers: { callback: () => void; ms: number }[] = [];
    // The opening arms its timer once the upgrade is blocked, which takes the fake database
    // some turns of the event loop: wait for the timer itself, not for a guessed while.
    let armed!: () => void;
    const timerArmed = new Promise<void>((resolve) => { armed = resolve; });
    const clock = {
      ...world.clock,
      setTimeout: (callback: () => void, ms: number) => { timers.push({ callback, ms }); armed(); return 0 as never; },
    };
    const reading = world.tab({ clock }).readReceiptMetadata('browser://photos/a.jpg.json');
    await timerArmed;
    expect(timers.map((timer) => timer.ms)).toEqual([2000]);
    timers[0]!.callback();
    await expect(reading).rejects.toMatchObject({ code: 'STORAGE_UNAVAILABLE', message: '瀏覽器儲存空間無法開啟，請關閉其他分頁後重試' });
    old.close();
  });
});

describe('browser storage errors', () => {
  const named = (name: string, code?: number) => Object.assign(new Error('platform'), { name, ...(code === undefined ? {} : { code }) });
  it.each([
    ['a quota error', named('QuotaExceededError'), 'STORAGE_QUOTA_EXCEEDED', '瀏覽器儲存空間已達上限，原有資料已保留'],
    ['a legacy quota code', named('Error', 22), 'STORAGE_QUOTA_EXCEEDED', '瀏覽器儲存空間已達上限，原有資料已保留'],
    ['an aborted transaction', named('AbortError'), 'STORAGE_ABORTED', '瀏覽器儲存交易未完成'],
    ['an invalid state', named('InvalidStateError'), 'STORAGE_UNAVAILABLE', '瀏覽器儲存空間無法使用'],
    ['anything else', 'text', 'STORAGE_UNAVAILABLE', '瀏覽器儲存空間無法使用'],
    ['an error of the store itself', { code: 'SNAPSHOT_IN_USE', message: 'm' }, 'SNAPSHOT_IN_USE', 'm'],
  ])('%s becomes %s', (_name, error, code, message) => {
    expect(browser_storage_error(error)).toMatchObject({ code, message });
  });
});

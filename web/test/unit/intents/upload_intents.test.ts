import { describe, expect, it } from 'vitest';
import { RealtimeTexts, realtime_parameters_of, realtime_request_options } from '../../../src/intents/realtime_intents';
import { UploadAddressTexts } from '../../../src/intents/upload_intents';
import { BUILT_IN_UPLOAD_BASE_URL } from '../../../src/settings/app_identity';
import { intent_world, settle } from '../../support/intent_world';

const PRICE = { points_billing_enabled: true, realtime: { enabled: true, unit_price_points: 3, price_version: 'v7' } };

describe('real-time price answers', () => {
  it.each([
    ['a valid price', PRICE, { unitPricePoints: 3, priceVersion: 'v7' }],
    ['a free price', { ...PRICE, realtime: { ...PRICE.realtime, unit_price_points: 0 } }, { unitPricePoints: 0, priceVersion: 'v7' }],
    ['billing off', { ...PRICE, points_billing_enabled: false }, null],
    ['real-time off', { ...PRICE, realtime: { ...PRICE.realtime, enabled: false } }, null],
    ['a negative price', { ...PRICE, realtime: { ...PRICE.realtime, unit_price_points: -1 } }, null],
    ['an infinite price', { ...PRICE, realtime: { ...PRICE.realtime, unit_price_points: Infinity } }, null],
    ['a price as text', { ...PRICE, realtime: { ...PRICE.realtime, unit_price_points: '3' } }, null],
    ['a blank price version', { ...PRICE, realtime: { ...PRICE.realtime, price_version: '  ' } }, null],
    ['no real-time member', { points_billing_enabled: true }, null],
    ['no object', 'ok', null],
  ])('%s', (_name, options, expected) => {
    expect(realtime_parameters_of(options)).toEqual(expected);
  });

  it('become the options an upload carries', () => {
    expect(realtime_request_options({ unitPricePoints: 3, priceVersion: 'v7' })).toEqual({ autoRecognition: 'realtime', acceptedPriceVersion: 'v7' });
    expect(realtime_request_options(null)).toBeNull();
  });
});

describe('real-time mode', () => {
  it('is stored only after the user accepted the price', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('get_recognition_options', () => PRICE);
    await world.realtime.toggleRealtimeUpload(true, () => false);
    expect(world.store.getState().realtimeUpload).toBeNull();
    const asked: unknown[] = [];
    await world.realtime.toggleRealtimeUpload(true, (price) => { asked.push(price); return true; });
    expect(asked).toEqual([{ unitPricePoints: 3, priceVersion: 'v7' }]);
    expect(world.store.getState().realtimeUpload).toEqual({ unitPricePoints: 3, priceVersion: 'v7' });
    await world.realtime.toggleRealtimeUpload(false, () => true);
    expect(world.store.getState().realtimeUpload).toBeNull();
  });

  it.each([
    ['without a key', false, PRICE, RealtimeTexts.loginFirst],
    ['with an invalid price', true, { ...PRICE, realtime: { ...PRICE.realtime, price_version: '' } }, RealtimeTexts.unavailable],
  ])('%s warns and stays off', async (_name, credential, answer, warning) => {
    const world = await intent_world({ credential });
    world.native.script('get_recognition_options', () => answer);
    await world.realtime.toggleRealtimeUpload(true, () => true);
    expect(world.notices.messages('warning')).toEqual([warning]);
    expect(world.store.getState().realtimeUpload).toBeNull();
  });

  it('a price query that fails shows its fallback text', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('get_recognition_options', { error: { code: 'UPLOAD_RETRYABLE', message: 'x' } });
    await world.realtime.toggleRealtimeUpload(true, () => true);
    expect(world.notices.shown).toEqual([{ level: 'error', code: 'UPLOAD_RETRYABLE', message: RealtimeTexts.priceFailed }]);
  });

  it('a confirmation that answers after a credential change or a newer request is dropped', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('get_recognition_options', () => PRICE);
    let accept: (value: boolean) => void = () => {};
    const first = world.realtime.toggleRealtimeUpload(true, () => new Promise<boolean>((resolve) => { accept = resolve; }));
    await settle();
    world.realtime.resetRealtimeUpload();
    accept(true);
    await first;
    expect(world.store.getState().realtimeUpload).toBeNull();
  });
});

describe('upload address', () => {
  it.each([
    ['another service', 'https://evil.example/zh_tw/tarnwick', false, []],
    ['plain http', BUILT_IN_UPLOAD_BASE_URL.replace('https:', 'http:'), false, []],
  ])('%s is refused without a message', async (_name, url, result, notices) => {
    const world = await intent_world({ credential: true });
    expect(await world.uploads.updateUploadBaseUrl(url)).toBe(result);
    expect(world.notices.shown).toEqual(notices);
    expect(world.native.named('test_upload_base_url')).toEqual([]);
  });

  it('a pasted page address is formatted, tested and saved', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('test_upload_base_url', () => ({ reachable: true, httpStatus: 200 })).script('list_remote_batches', () => []);
    expect(await world.uploads.updateUploadBaseUrl(`  ${BUILT_IN_UPLOAD_BASE_URL}/history/ `)).toBe(true);
    expect(world.notices.messages()).toEqual([
      `上傳網址結尾為前端頁面路徑，已自動格式化為：${BUILT_IN_UPLOAD_BASE_URL}`,
      `正在測試上傳網址連線：${BUILT_IN_UPLOAD_BASE_URL}`,
      '上傳網址已儲存（連線測試通過，HTTP 200）',
    ]);
    await settle();
    expect(world.native.named('list_remote_batches')).toHaveLength(1);
  });

  it.each([
    ['an unreachable address', { reachable: false, reason: 'timeout' }, '無法連線（timeout）'],
    ['an answer without a reason', { reachable: false }, '無法連線（unavailable）'],
  ])('%s applies for this run only', async (_name, answer, label) => {
    const world = await intent_world({ credential: true });
    world.native.script('test_upload_base_url', () => answer);
    expect(await world.uploads.updateUploadBaseUrl('')).toBe(false);
    expect(world.notices.messages('warning')).toEqual([`上傳網址連線測試失敗：${label}。網址僅本次生效，未持久化儲存`]);
    expect(world.native.named('save_settings')).toEqual([]);
  });

  it('a failing test is named by its code', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('test_upload_base_url', { error: { code: 'UPLOAD_RETRYABLE', message: 'x' } });
    await world.uploads.updateUploadBaseUrl(BUILT_IN_UPLOAD_BASE_URL);
    expect(world.notices.messages('warning')).toEqual(['上傳網址連線測試失敗：測試失敗（UPLOAD_RETRYABLE）。網址僅本次生效，未持久化儲存']);
  });

  it('a save that fails shows the fallback text and answers false', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('test_upload_base_url', () => ({ reachable: true, httpStatus: 204 }));
    world.native.fault('save_settings', { error: { code: 'CONFIG_WRITE_FAILED', message: 'x' } });
    expect(await world.uploads.updateUploadBaseUrl(BUILT_IN_UPLOAD_BASE_URL)).toBe(false);
    expect(world.notices.shown.at(-1)).toEqual({ level: 'error', code: 'CONFIG_WRITE_FAILED', message: UploadAddressTexts.updateFailed });
  });
});

describe('upload switches and per-photo actions', () => {
  it('the switches save and confirm; nothing happens without the upload transport', async () => {
    const world = await intent_world({ credential: true });
    await world.uploads.toggleUploadEnabled(true);
    await world.uploads.toggleAutoUploadSuspect(true);
    expect(world.settings.getSettings()).toMatchObject({ uploadEnabled: true, autoUploadSuspect: true });
    expect(world.notices.messages()).toEqual(['已開啟雲端上傳', '存疑圖片將自動上傳，無需逐一確認']);
    world.host.capabilities = { ...world.host.capabilities, uploadTransport: 'none' };
    await world.uploads.toggleUploadEnabled(false);
    expect(world.settings.getSettings().uploadEnabled).toBe(true);
  });

  it('each action reaches the queue only when ready with uploads possible', async () => {
    const world = await intent_world({ credential: true });
    world.photos.confirmUploadPhoto('/p/a.jpg');
    world.photos.ignoreUploadPhoto('/p/b.jpg');
    world.photos.retryUploadPhoto('/p/c.jpg');
    world.photos.retryUploadPhotoNow('/p/d.jpg');
    world.host.ready = false;
    world.photos.confirmUploadPhoto('/p/e.jpg');
    expect(world.queue.calls).toEqual(['confirm /p/a.jpg', 'ignore /p/b.jpg', 'retry /p/c.jpg', 'retryNow /p/d.jpg']);
  });

  it('resuming paused uploads needs a login, then clears the alert', async () => {
    const world = await intent_world({ credential: true });
    world.store.setUploadPauseAlert(2);
    await world.uploads.resumePausedUploads();
    expect(world.queue.calls).toEqual([]);
    world.store.setAuth({ status: 'logged-in', displayName: 'x' });
    await world.uploads.resumePausedUploads();
    expect(world.queue.calls).toEqual(['resumeLogoutPaused']);
    expect(world.store.getState().uploadPauseAlert).toBeNull();
  });
});

describe('duplicate alerts', () => {
  const alert = (id: string, receiptPath: string, matchedPath: string | null) => ({
    id, receiptPath, fileName: 'x.jpg', invoiceNumber: 'AB12345678', kind: 'local' as const, matchedPath, matchedFileName: null,
    matchedBatchNo: null, createdAt: 0,
  });

  it('releasing a duplicate confirms its upload, drops its alert and the highlight of its match', async () => {
    const world = await intent_world({ credential: true });
    world.store.setDuplicateAlerts([alert('1', '/p/b.jpg', '/p/a.jpg'), alert('2', '/p/d.jpg', '/p/c.jpg')]);
    world.store.setDuplicateHighlight({ receiptPath: '/p/a.jpg', nonce: 1 });
    world.photos.releaseDuplicateUpload('/p/b.jpg');
    expect(world.queue.calls).toEqual(['confirm /p/b.jpg']);
    expect(world.store.getState().duplicateAlerts.map((entry) => entry.id)).toEqual(['2']);
    expect(world.store.getState().duplicateHighlight).toBeNull();
  });

  it('dismissing one alert keeps a highlight that belongs to another', async () => {
    const world = await intent_world();
    world.store.setDuplicateAlerts([alert('1', '/p/b.jpg', '/p/a.jpg'), alert('2', '/p/d.jpg', '/p/c.jpg')]);
    world.store.setDuplicateHighlight({ receiptPath: '/p/c.jpg', nonce: 1 });
    world.photos.dismissDuplicateAlert('1');
    expect(world.store.getState().duplicateHighlight).toEqual({ receiptPath: '/p/c.jpg', nonce: 1 });
    world.photos.dismissAllDuplicateAlerts();
    expect(world.store.getState()).toMatchObject({ duplicateAlerts: [], duplicateHighlight: null });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KnownErrorCodes, make_app_error } from '../../src/bridge/app_error';
import { system_clock } from '../../src/platform/clock';
import { AppStateStore } from '../../src/state/app_state_store';
import { error_copy, ErrorCopyTable } from '../../src/state/error_copy';
import { NotificationCenter } from '../../src/state/notification_center';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

describe('AppStateStore', () => {
  it('starts from the initial branches', () => {
    const state = new AppStateStore().getState();
    expect(state.startup).toEqual({ status: 'idle', errorCode: null, recovery: null });
    expect(state.camera).toEqual({ connection: 'idle', devices: [], selectedDeviceId: null });
    expect(state.auth).toEqual({ status: 'logged-out', displayName: null });
    expect(state.notice).toBeNull();
  });

  it('hands out copies that cannot change the store', () => {
    const store = new AppStateStore();
    store.setDevices([{ deviceId: 'a', label: 'USB' }]);
    const copy = store.getState();
    copy.camera.devices[0]!.label = 'changed';
    copy.settings.stability.cooldownMs = 1;
    expect(store.getState().camera.devices[0]?.label).toBe('USB');
    expect(store.getState().settings.stability.cooldownMs).toBe(1500);
  });

  it('keeps a listed selection, drops a vanished one and takes an explicit one', () => {
    const store = new AppStateStore();
    store.setDevices([{ deviceId: 'a', label: '' }, { deviceId: 'b', label: '' }], 'b');
    store.setDevices([{ deviceId: 'b', label: '' }]);
    expect(store.getState().camera.selectedDeviceId).toBe('b');
    store.setDevices([{ deviceId: 'c', label: '' }]);
    expect(store.getState().camera.selectedDeviceId).toBeNull();
  });

  it('refuses to capture without a connected camera', () => {
    const store = new AppStateStore();
    store.setCameraConnection('connecting');
    expect(store.setCaptureState('capturing')).toBe(false);
    expect(store.getState().capture.state).toBe('idle');
    store.setCameraConnection('connected');
    expect(store.setCaptureState('saving')).toBe(true);
    expect(store.setCaptureState('idle')).toBe(true);
  });

  it('keeps detection values that are omitted and clears those given as null', () => {
    const store = new AppStateStore();
    store.setDetectionState('sampling', { stableCount: 1 }, { lagMs: 3 });
    store.setDetectionState('stable');
    expect(store.getState().detection).toMatchObject({ state: 'stable', metrics: { stableCount: 1 }, liveMetrics: { lagMs: 3 } });
    store.setDetectionState('waiting', null);
    expect(store.getState().detection).toMatchObject({ metrics: null, liveMetrics: { lagMs: 3 } });
  });

  it('reduces a capture error that cannot be copied to its code and message', () => {
    const store = new AppStateStore();
    store.setCaptureError({ code: 'CAMERA_TIMEOUT', message: '逾時', cause: () => 1 });
    expect(store.getState().capture.lastError).toEqual({ code: 'CAMERA_TIMEOUT', message: '逾時' });
  });

  it('tells subscribers only about their branches that changed', () => {
    const store = new AppStateStore();
    const seen: unknown[] = [];
    const stop = store.subscribeBranches(['permission', 'ocrBacklog'], (changed) => seen.push(changed));
    store.setAuth({ status: 'logged-in', displayName: 'x' });
    store.setPermission('granted');
    store.setOcrBacklog({ pending: 0, running: 0, failed: 0 });
    store.setOcrBacklog({ pending: 1, running: 0, failed: 0 });
    stop();
    store.setPermission('denied');
    expect(seen).toEqual([{ permission: 'granted' }, { ocrBacklog: { pending: 1, running: 0, failed: 0 } }]);
  });

  it('delivers a change made inside a subscriber after the first, to everyone in commit order', () => {
    const store = new AppStateStore();
    const log: string[] = [];
    store.subscribeBranches(['permission'], (changed) => {
      log.push(`a:${changed.permission}`);
      if (changed.permission === 'requesting') store.setPermission('granted');
    });
    store.subscribeBranches(['permission'], (changed) => log.push(`b:${changed.permission}`));
    store.setPermission('requesting');
    expect(log).toEqual(['a:requesting', 'b:requesting', 'a:granted', 'b:granted']);
  });

  it('rethrows the first subscriber exception after all deliveries', () => {
    const store = new AppStateStore();
    const reached: string[] = [];
    store.subscribeBranches(['auth'], () => { throw new Error('first'); });
    store.subscribeBranches(['auth'], () => { reached.push('second'); throw new Error('second'); });
    expect(() => store.setAuth({ status: 'logged-in', displayName: null })).toThrow('first');
    expect(reached).toEqual(['second']);
  });
});

describe('error copies', () => {
  it('has a row for every known code but the four storage codes', () => {
    const storage = ['STORAGE_UNAVAILABLE', 'STORAGE_ABORTED', 'STORAGE_QUOTA_EXCEEDED', 'STORAGE_OWNER_CHANGED'];
    const missing = KnownErrorCodes.filter((code) => !(code in ErrorCopyTable));
    expect(missing.sort()).toEqual([...storage].sort());
  });

  it.each([
    ['browser', 'STORAGE_QUOTA_EXCEEDED', 'recovery', /不要清除尚未備份的資料。$/, ['重試復原']],
    ['browser', 'STORAGE_QUOTA_EXCEEDED', 'save', /清理此網站的瀏覽器儲存空間後重試。$/, ['重試儲存']],
    ['native', 'STORAGE_OWNER_CHANGED', 'generic', /^儲存空間目前無法使用/, ['重試', '重新選擇資料夾']],
    ['native', 'STORAGE_ABORTED', 'save', /^儲存作業被中止/, ['重試儲存', '重新選擇資料夾']],
    ['unknown', 'STORAGE_UNAVAILABLE', 'generic', /^儲存作業未完成/, ['重試']],
  ] as const)('%s %s during %s', (backend, code, operation, message, labels) => {
    const copy = error_copy(code, backend, operation);
    expect(copy.message).toMatch(message);
    expect(copy.actions.map((a) => a.label)).toEqual(labels);
  });
});

describe('NotificationCenter', () => {
  const make = () => {
    const store = new AppStateStore();
    return { store, center: new NotificationCenter(store, system_clock, { storageBackend: 'native' }) };
  };

  it('updates one notice for repeated errors of one code and replaces it with a new info', () => {
    const { store, center } = make();
    const first = center.notifyError(make_app_error('DISK_FULL', 'x'));
    const second = center.notifyError(make_app_error('DISK_FULL', 'y'));
    expect(second.id).toBe(first.id);
    expect(second.actions.map((a) => a.actionId)).toEqual(['retry-save', 'choose-directory']);
    const info = center.notifyInfo('好了');
    expect(info.id).not.toBe(first.id);
    expect(store.getState().notice?.message).toBe('好了');
  });

  it('clears an info after 4 s unless it was replaced', async () => {
    const { store, center } = make();
    center.notifyInfo('一');
    await vi.advanceTimersByTimeAsync(3999);
    expect(store.getState().notice?.message).toBe('一');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().notice).toBeNull();
    center.notifyInfo('二');
    await vi.advanceTimersByTimeAsync(3000);
    center.notifyWarning('三');
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.getState().notice?.message).toBe('三');
    await vi.advanceTimersByTimeAsync(7000);
    expect(store.getState().notice).toBeNull();
  });

  it('keeps errors until dismissed', async () => {
    const { store, center } = make();
    center.notifyError(make_app_error('OCR_BUSY', ''));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.getState().notice?.level).toBe('error');
    center.dismissActive();
    expect(store.getState().notice).toBeNull();
  });

  it('adds an unknown error own message in full-width parentheses', () => {
    const { center } = make();
    expect(center.notifyError(make_app_error('UNKNOWN', '磁碟壞了')).message).toBe('發生未知錯誤，請重試。（磁碟壞了）');
    expect(center.notifyError(make_app_error('UNKNOWN', '')).message).toBe('發生未知錯誤，請重試。');
  });

  it('words a recovery failure and leaves out the picker when there is none', () => {
    const { center } = make();
    const notice = center.notifyRecoveryFailure(make_app_error('STORAGE_UNAVAILABLE', 'x'), false);
    expect(notice).toMatchObject({ level: 'warning', dedupeKey: 'startup-recovery', durationMs: null });
    expect(notice.actions).toEqual([{ actionId: 'retry-recovery', label: '重試復原' }]);
    center.setStorageBackend('browser');
    const browser = center.notifyRecoveryFailure(make_app_error('STORAGE_QUOTA_EXCEEDED', 'x'), true);
    expect(browser.id).toBe(notice.id);
    expect(browser.message).toMatch(/不要清除尚未備份的資料/);
  });

  it('takes a given duration, null included', async () => {
    const { store, center } = make();
    center.notifySuccess('留著', { durationMs: null });
    await vi.advanceTimersByTimeAsync(100_000);
    expect(store.getState().notice?.message).toBe('留著');
  });
});

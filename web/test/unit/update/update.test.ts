// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { system_clock } from '../../../src/platform/clock';
import type { StorageArea } from '../../../src/platform/local_storage';
import { UpdaterAdapter } from '../../../src/update/update_adapter';
import { UpdateController, UpdateMessages, type UpdateState } from '../../../src/update/update_controller';
import { UpdatePanel } from '../../../src/views/update_panel';
import { FakeNative } from '../../support/fake_native';
import { testid } from '../../support/view_doubles';

const HOUR = 3600000;
const NOW = Date.UTC(2026, 11, 14, 10, 0, 0);
const KEY = 'tallmarsh.update.lastAutomaticCheck';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function memory_storage(entries: Record<string, string> = {}): StorageArea & { entries: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return { entries: map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

type DownloadEvent = { event: string; data?: Record<string, unknown> };

function setup(options: {
  info?: Record<string, unknown>; storage?: Record<string, string>; busy?: () => boolean;
  events?: DownloadEvent[];
} = {}) {
  const fake = new FakeNative();
  fake.script('get_app_update_info', () => options.info ?? { version: '0.2.1', supported: true, configured: true });
  fake.script('plugin:updater|check', () => ({ rid: 7, version: '0.3.0', body: '修正錯誤', currentVersion: '0.2.1' }));
  fake.script('plugin:updater|download', (args) => {
    const id = (args['onEvent'] as { id: number }).id;
    for (const message of options.events ?? [{ event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1000 } }, { event: 'Finished' }]) fake.emit(id, message);
    return 9;
  });
  fake.script('plugin:updater|install', () => null);
  fake.script('plugin:resources|close', () => null);
  const adapter = new UpdaterAdapter({ getAppUpdateInfo: () => fake.invoke('get_app_update_info'), bridge: fake });
  const restore = vi.fn();
  const storage = memory_storage(options.storage);
  const controller = new UpdateController({
    port: adapter, clock: system_clock, storage, isBusy: options.busy ?? (() => false),
    prepareInstall: async () => {
      await fake.invoke('prepare_app_update_install');
      return restore;
    },
  });
  const states: UpdateState[] = [];
  controller.subscribe((state) => states.push(state));
  return { fake, controller, restore, storage, states, checks: () => fake.named('plugin:updater|check').length };
}

describe('UpdateController start', () => {
  it.each([
    [{ version: '0.2.1', supported: true, configured: true }, 'idle', UpdateMessages.configured],
    // Without updates the page says where new versions come from, and names no other platform.
    [{ version: '0.2.1', supported: true, configured: false }, 'unavailable', '此版本尚未啟用線上更新，請向發行者取得新版。'],
    [{ version: '0.2.1', supported: false, configured: true }, 'unavailable', '此版本不提供應用程式內更新，請向發行者取得新版。'],
  ])('info %j gives phase %s', async (info, phase, message) => {
    const { controller, fake, states } = setup({ info });
    fake.script('plugin:updater|check', () => null);
    await controller.start();
    expect(states.find((s) => s.phase === phase)).toMatchObject({ currentVersion: '0.2.1', message });
  });

  it('an unreadable update setting makes updates unavailable', async () => {
    const { controller, fake } = setup();
    fake.fault('get_app_update_info', { error: { code: 'UNKNOWN', message: 'x' } });
    await controller.start();
    expect(controller.getState()).toMatchObject({ phase: 'unavailable', message: UpdateMessages.infoFailed });
  });
});

describe('automatic checks', () => {
  it('one 23 h ago holds the automatic check for an hour; a manual check runs at once', async () => {
    const { controller, checks, storage } = setup({ storage: { [KEY]: String(NOW - 23 * HOUR) } });
    await controller.start();
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(HOUR - 60000);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(60000);
    expect(checks()).toBe(1);
    expect(storage.entries.get(KEY)).toBe(String(NOW + HOUR));
    await controller.check(true);
    expect(checks()).toBe(2);
  });

  it.each([
    ['a clock set back before the last check', String(NOW + 5 * HOUR)],
    ['a stored value that is not a time', 'soon'],
    ['no stored value', null],
  ])('%s lets the automatic check run', async (_name, stored) => {
    const { controller, checks } = setup({ storage: stored === null ? {} : { [KEY]: stored } });
    await controller.start();
    expect(checks()).toBe(1);
  });

  it('a failed automatic check keeps the banner away; a failed manual check shows it', async () => {
    const { controller, fake } = setup();
    const alerts = document.createElement('div');
    const panel = new UpdatePanel(document, controller, document.createElement('div'), alerts, () => undefined);
    await controller.start();
    expect(panel.hasNotice()).toBe(true);
    controller.dismiss();
    expect(panel.hasNotice()).toBe(false);
    fake.fault('plugin:updater|check', { refusal: 'offline' });
    await vi.advanceTimersByTimeAsync(24 * HOUR);
    expect(controller.getState()).toMatchObject({ phase: 'error', message: UpdateMessages.checkFailed, dismissed: true });
    expect(panel.hasNotice()).toBe(false);
    fake.fault('plugin:updater|check', { refusal: 'offline' });
    await controller.check(true);
    expect(controller.getState()).toMatchObject({ phase: 'error', dismissed: false });
    expect(panel.hasNotice()).toBe(true);
  });
});

describe('download and install over the updater channel', () => {
  it('progress events become the status percentage and the bar; then a confirmed install', async () => {
    const { controller, fake, restore } = setup({
      events: [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 250 } }],
    });
    const section = document.createElement('div');
    const alerts = document.createElement('div');
    document.body.append(section, alerts);
    new UpdatePanel(document, controller, section, alerts, () => undefined);
    const seen: string[] = [];
    controller.subscribe((s) => { if (s.phase === 'downloading') seen.push(section.querySelector('.app-update-status')!.textContent!); });
    await controller.start();
    expect(testid(alerts, 'app-update-banner').textContent).toContain('新版本 0.3.0：發現新版本 0.3.0');
    expect(testid(section, 'update-notes').textContent).toBe('修正錯誤');
    const action = testid(section, 'app-update-action') as HTMLButtonElement;
    expect(action.textContent).toBe('下載更新');
    action.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toContain('正在下載並驗證更新… 25%');
    expect(controller.getState()).toMatchObject({ phase: 'ready', downloaded: true, received: 250, total: 1000 });
    expect(fake.named('plugin:updater|download')[0]!.args).toMatchObject({ rid: 7, timeout: 1800000 });
    expect((testid(section, 'check-app-update') as HTMLButtonElement).disabled).toBe(true);
    expect(action.textContent).toBe('安裝並重新啟動');

    action.click();
    const dialog = document.querySelector('[aria-label="確認安裝更新"]')!;
    expect(dialog.textContent).toContain('即將安裝 0.3.0。');
    expect(document.activeElement?.textContent).toBe('稍後');
    testid(document, 'confirm-app-update-install').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('prepare_app_update_install')).toHaveLength(1);
    expect(fake.named('plugin:updater|install')[0]!.args).toEqual({ updateRid: 7, bytesRid: 9, restartAfterInstall: true });
    expect(restore).toHaveBeenCalledTimes(1);
    expect(controller.getState()).toMatchObject({ phase: 'ready', message: UpdateMessages.launched });
  });

  it('a download without a content length shows an indeterminate bar and no percentage', async () => {
    const { controller } = setup({ events: [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 500 } }] });
    const section = document.createElement('div');
    new UpdatePanel(document, controller, section, document.createElement('div'), () => undefined);
    const during: { status: string; value: string | null; hidden: boolean }[] = [];
    controller.subscribe((s) => {
      const bar = section.querySelector('progress')!;
      if (s.phase === 'downloading') during.push({ status: section.querySelector('.app-update-status')!.textContent!, value: bar.getAttribute('value'), hidden: bar.hidden });
    });
    await controller.start();
    await controller.download();
    expect(during.at(-1)).toEqual({ status: UpdateMessages.downloading, value: null, hidden: false });
    expect(controller.getState().received).toBe(500);
  });

  it('a failed download keeps the release so that the download can be repeated', async () => {
    const { controller, fake } = setup();
    await controller.start();
    fake.fault('plugin:updater|download', { error: { code: 'UPDATE_DOWNLOAD_FAILED', message: '下載失敗' } });
    await controller.download();
    expect(controller.getState()).toMatchObject({ phase: 'error', message: UpdateMessages.downloadFailed, downloaded: false });
    await controller.download();
    expect(controller.getState()).toMatchObject({ phase: 'ready', downloaded: true });
    expect(fake.named('plugin:resources|close')).toHaveLength(0);
  });

  it('install while work runs waits; the drained work asks for a new confirmation', async () => {
    let busy = true;
    const { controller, fake } = setup({ busy: () => busy });
    await controller.start();
    await controller.download();
    await controller.install();
    expect(controller.getState()).toMatchObject({ phase: 'waiting', message: UpdateMessages.waiting });
    await vi.advanceTimersByTimeAsync(3000);
    expect(controller.getState().phase).toBe('waiting');
    busy = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(controller.getState()).toMatchObject({ phase: 'ready', message: UpdateMessages.drained });
    expect(fake.named('plugin:updater|install')).toHaveLength(0);
  });

  it('a back-end refusal to stop recognition ends in error and restores the interface', async () => {
    const { controller, fake, restore } = setup();
    await controller.start();
    await controller.download();
    fake.fault('prepare_app_update_install', { error: { code: 'UPDATE_BUSY', message: '辨識工作尚未結束，請稍後更新' } });
    await controller.install();
    expect(controller.getState()).toMatchObject({ phase: 'error', message: UpdateMessages.installFailed });
    expect(fake.named('plugin:updater|install')).toHaveLength(0);
    // The preparation failed before handing back its restore: nothing to run, nothing stays paused.
    expect(restore).not.toHaveBeenCalled();
  });

  it('a failing restore is reported; dispose closes the release and publishes nothing more', async () => {
    const { controller, fake, restore, states } = setup();
    restore.mockImplementation(() => { throw new Error('stuck'); });
    await controller.start();
    await controller.download();
    await controller.install();
    expect(controller.getState()).toMatchObject({ phase: 'error', message: UpdateMessages.restoreFailed });
    const before = states.length;
    controller.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('plugin:resources|close').map((c) => c.args['rid']).sort()).toEqual([7, 9]);
    await controller.check(true);
    expect(states).toHaveLength(before);
  });
});

describe('UpdatePanel rendering', () => {
  const base: UpdateState = {
    phase: 'idle', currentVersion: '', version: null, notes: '', received: 0, total: null, message: 'm', dismissed: false,
    downloaded: false,
  };
  // state change → [check disabled, action shown, action disabled, action text, banner shown, version line]
  const rows: [string, Partial<UpdateState>, [boolean, boolean, boolean, string, boolean, string]][] = [
    ['initializing', { phase: 'initializing' }, [true, false, false, '下載更新', false, '應用程式版本']],
    ['unavailable', { phase: 'unavailable', currentVersion: '0.2.1' }, [true, false, false, '下載更新', false, '目前版本 0.2.1']],
    ['available', { phase: 'available', version: '0.3.0' }, [false, true, false, '下載更新', true, '應用程式版本']],
    ['available, dismissed', { phase: 'available', version: '0.3.0', dismissed: true }, [false, true, false, '下載更新', false, '應用程式版本']],
    ['downloading', { phase: 'downloading', version: '0.3.0' }, [true, false, false, '下載更新', true, '應用程式版本']],
    ['ready', { phase: 'ready', version: '0.3.0', downloaded: true }, [true, true, false, '安裝並重新啟動', true, '應用程式版本']],
    ['waiting', { phase: 'waiting', version: '0.3.0', downloaded: true }, [true, true, true, '安裝並重新啟動', true, '應用程式版本']],
  ];
  it.each(rows)('%s', (_name, change, expected) => {
    let push!: (state: UpdateState) => void;
    const notified = vi.fn();
    const controller = {
      subscribe: (listener: (state: UpdateState) => void) => { push = listener; return () => undefined; },
      check: vi.fn(async () => undefined), download: vi.fn(async () => undefined), install: vi.fn(async () => undefined),
      dismiss: vi.fn(),
    };
    const section = document.createElement('div');
    const alerts = document.createElement('div');
    const panel = new UpdatePanel(document, controller, section, alerts, notified);
    push({ ...base, ...change });
    const action = testid(section, 'app-update-action') as HTMLButtonElement;
    expect([
      (testid(section, 'check-app-update') as HTMLButtonElement).disabled, !action.hidden, action.disabled, action.textContent,
      panel.hasNotice(), section.querySelector('.app-update-version')!.textContent,
    ]).toEqual(expected);
    expect(notified).toHaveBeenCalled();
    expect((testid(alerts, 'app-update-action') as HTMLButtonElement).hidden).toBe(action.hidden);
  });
});

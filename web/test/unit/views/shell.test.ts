// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RuntimeCapabilities } from '../../../src/bridge/runtime_capabilities';
import { system_clock } from '../../../src/platform/clock';
import type { StorageArea } from '../../../src/platform/local_storage';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import type { AppState, DuplicateAlert } from '../../../src/state/app_state';
import { AppStateStore } from '../../../src/state/app_state_store';
import { batch_statistics } from '../../../src/views/batch_statistics';
import { ModalDialog } from '../../../src/views/dialogs';
import { PreviewPanel } from '../../../src/views/preview_panel';
import { display_category } from '../../../src/views/recent_photo_display';
import { RecentPhotosList } from '../../../src/views/recent_photos_list';
import { AppShell, MOUNT_FAILED_TEXT, show_mount_failure, STARTUP_FAILED_TEXT } from '../../../src/views/shell';
import { read_selected_logo_id } from '../../../src/views/shell_logos';
import type { RecentListView } from '../../../src/views/recent_list_types';
import type { ShellPanelFactories } from '../../../src/views/shell_panels';
import { UpdateController } from '../../../src/update/update_controller';
import { by_testid, manual_frames, recording_intents, testid } from '../../support/view_doubles';
import { by_test_id, photo_record, ScriptedPreviews, view_intents } from './view_fixtures';

const desktop: RuntimeCapabilities = {
  isDesktop: true, verified: true, filePersistence: 'filesystem', photoPreview: 'object-url', chooseDirectory: true,
  revealFile: true, ocrProviders: 'native', uploadTransport: 'native-command',
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 14, 23, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
  document.head.innerHTML = '';
});

function memory_storage(entries: Record<string, string> = {}): StorageArea & { map: Map<string, string> } {
  const map = new Map(Object.entries(entries));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => { map.set(k, v); } };
}

function setup(options: { storage?: Record<string, string>; panels?: ShellPanelFactories; updates?: UpdateController;
  answers?: Parameters<typeof recording_intents>[0]; diagnostics?: () => Promise<unknown> } = {}) {
  document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
  document.head.innerHTML = '<link id="app-favicon" rel="icon" href="/logos/logo-1-smart-lens.svg">';
  const root = document.getElementById('app')!;
  const store = new AppStateStore();
  const recorder = recording_intents(options.answers);
  const frames = manual_frames();
  const storage = memory_storage(options.storage);
  const shell = new AppShell({
    root, intents: recorder.intents, store, clock: system_clock, frames: frames.frames, storage,
    supportedOcrProviders: ['windows-media-ocr', 'none'], panels: options.panels,
  });
  if (options.updates) shell.setAppUpdates(options.updates);
  if (options.diagnostics) shell.setDiagnosticsAction(options.diagnostics);
  shell.setRuntimeCapabilities(desktop);
  shell.mount();
  const ready = () => store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  return { ...recorder, root, store, shell, frames, storage, ready };
}

describe('AppShell layout', () => {
  it('replaces the loading text with the layout, top alerts first', () => {
    const { root } = setup();
    expect(root.textContent).not.toContain('正在載入應用程式');
    expect(root.classList.contains('app-shell')).toBe(true);
    expect(root.firstElementChild!.classList.contains('top-alerts')).toBe(true);
    expect([...root.children].map((c) => c.className)).toEqual(['top-alerts', 'layout', 'notice-floating', 'duplicate-alert-stack']);
  });

  const table: [string, string | null, boolean][] = [
    ['notice-section', '提示區', false],
    ['duplicate-alert-stack', '重複提示', true],
    ['credential-recovery-panel', '舊版上傳憑證移轉尚未完成，請重新登入或清除憑證後重試。照片與其他設定會保留。重新登入', true],
    ['diagnostics-controls', '準備應用程式…', false],
    ['open-logs', '開啟日誌視窗', false],
    ['ocr-backlog', null, true],
    ['login-status', '未登錄', false],
    ['advanced-settings', null, false],
    ['capture-section', null, false],
    ['live-inspection-section', null, true],
  ];
  it.each(table)('%s reads %s (hidden: %s)', (id, text, hidden) => {
    const { root } = setup();
    const element = testid(root, id);
    if (text !== null) expect(element.textContent).toBe(text);
    expect(element.hidden).toBe(hidden);
  });

  it('shows the title, the subtitle and the chosen logo, also as the page icon', () => {
    const { root } = setup({ storage: { tallmarsh_selected_logo_id: 'logo-3-aperture-iris' } });
    expect(root.querySelector('h1')!.textContent).toBe('檢單匣');
    expect(root.querySelector('.app-subtitle')!.textContent).toBe('智慧單據識別 · 畫面穩定後自動拍照存檔');
    expect(root.querySelector('.app-logo img')!.getAttribute('src')).toBe('/logos/logo-3-aperture-iris.svg');
    expect(document.getElementById('app-favicon')!.getAttribute('href')).toBe('/logos/logo-3-aperture-iris.svg');
  });

  it('shows the stage label while loading and the failure text after a failure; hides the card when ready', () => {
    const { shell, store, root, ready } = setup();
    store.setStartup({ status: 'loading', errorCode: null, recovery: null });
    shell.setStartupStage('載入設定');
    expect(testid(root, 'startup-stage').textContent).toBe('載入設定…');
    store.setStartup({ status: 'failed', errorCode: 'CONFIG_READ_FAILED', recovery: null });
    expect(testid(root, 'startup-stage').textContent).toBe(STARTUP_FAILED_TEXT);
    ready();
    expect(testid(root, 'diagnostics-controls').hidden).toBe(true);
  });
});

describe('AppShell locking', () => {
  it('during a start-up the columns and the header are inert while the notice buttons still work', () => {
    const { store, root, named } = setup();
    store.setStartup({ status: 'loading', errorCode: null, recovery: null });
    for (const fieldset of root.querySelectorAll('fieldset.layout-fieldset')) {
      expect((fieldset as HTMLFieldSetElement).disabled).toBe(true);
      expect(fieldset.hasAttribute('inert')).toBe(true);
    }
    expect(root.querySelector('.app-header')!.hasAttribute('inert')).toBe(true);
    store.setNotice({ id: 1, level: 'warning', message: '收據復原尚未完成', actions: [{ actionId: 'retry-recovery', label: '重試復原' }],
      createdAt: 0, durationMs: null, dedupeKey: null });
    const action = [...testid(root, 'notice-box').querySelectorAll('button')].find((b) => b.textContent === '重試復原')!;
    expect(action.closest('[inert]')).toBeNull();
    action.click();
    expect(named('runNoticeAction')).toEqual([['retry-recovery']]);
  });

  it('after a failed start-up the developer section with the log button is usable in the side column', async () => {
    const action = vi.fn(async () => undefined);
    const { store, root } = setup({ diagnostics: action });
    store.setStartup({ status: 'failed', errorCode: 'CONFIG_READ_FAILED', recovery: null });
    const section = testid(root, 'developer-settings-section');
    expect(section.parentElement!.classList.contains('layout-side')).toBe(true);
    expect(section.hidden).toBe(false);
    expect(section.closest('fieldset, [inert]')).toBeNull();
    expect(root.querySelector('.layout-side')!.classList.contains('is-startup-failed')).toBe(true);
    const button = testid(root, 'open-logs') as HTMLButtonElement;
    button.click();
    expect(button.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(action).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(false);
    store.setStartup({ status: 'ready', errorCode: null, recovery: null });
    expect(section.parentElement!.classList.contains('developer-host')).toBe(true);
    expect(section.hidden).toBe(true);
  });

  it('without a diagnostics action the log button is disabled with its title', () => {
    const { root } = setup();
    const button = testid(root, 'open-logs') as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([true, '此環境不支援日誌視窗']);
  });
});

describe('AppShell alerts', () => {
  it('a credential migration failure shows the recovery panel and opens the login dialog once', () => {
    const { store, root } = setup();
    store.setStartup({ status: 'failed', errorCode: 'CREDENTIAL_MIGRATION_FAILED', recovery: null });
    expect(testid(root, 'credential-recovery-panel').hidden).toBe(false);
    expect(document.getElementById('login-modal')).not.toBeNull();
    expect(by_testid(document, 'login-logout')).not.toBeNull();
    testid(document, 'login-modal-close').click();
    store.setStartup({ status: 'failed', errorCode: 'CREDENTIAL_MIGRATION_FAILED', recovery: null });
    expect(document.getElementById('login-modal')).toBeNull();
    expect(root.querySelector('.top-alerts')!.hasAttribute('hidden')).toBe(false);
  });

  it('the top-alert area is hidden while no alert shows and shows with the update banner', async () => {
    const port = {
      info: async () => ({ version: '0.2.1', supported: true, configured: true }),
      check: async () => ({ version: '0.3.0', body: '', download: async () => undefined, install: async () => undefined, close: async () => undefined }),
    };
    const updates = new UpdateController({ port, clock: system_clock, storage: null, isBusy: () => false, prepareInstall: async () => null });
    const { root, ready } = setup({ updates });
    ready();
    const area = root.querySelector<HTMLElement>('.top-alerts')!;
    expect(area.hidden).toBe(true);
    expect(testid(root, 'app-updates').closest('.advanced-settings-body')).not.toBeNull();
    await updates.start();
    expect(testid(root, 'app-update-banner').hidden).toBe(false);
    expect(area.hidden).toBe(false);
    testid(root, 'dismiss-app-update').click();
    expect(area.hidden).toBe(true);
  });

  it.each([
    [{ ...desktop, verified: false }, '尚未確認應用程式可用功能'],
    [{ ...desktop, revealFile: false }, '部分功能目前無法使用，請查看通知或重新查詢。照片仍可保留於原儲存位置。'],
    [{ ...desktop, isDesktop: false, chooseDirectory: false, revealFile: false, ocrProviders: 'none', uploadTransport: 'none' },
      '瀏覽器模式可拍照、儲存與預覽照片；資料夾操作、文字辨識與雲端上傳需使用桌面應用程式。'],
  ] as [RuntimeCapabilities, string][])('capabilities %j show the hint %s until it is dismissed', (caps, text) => {
    const { shell, root } = setup();
    shell.setRuntimeCapabilities(caps);
    const hint = testid(root, 'runtime-capability-hint');
    expect([hint.hidden, hint.textContent]).toEqual([false, text]);
    testid(root, 'runtime-hint-dismiss').click();
    shell.setRuntimeCapabilities(caps);
    expect(hint.hidden).toBe(true);
    expect(root.querySelector<HTMLElement>('.top-alerts')!.hidden).toBe(true);
  });

  it('the notice box shows level, message and actions, slides in at the next frame and closes', () => {
    const { store, root, frames } = setup();
    store.setNotice({ id: 3, level: 'error', message: '照片寫入失敗', actions: [], createdAt: 0, durationMs: null, dedupeKey: 'X' });
    const box = testid(root, 'notice-box');
    expect(box.className).toBe('notice error');
    frames.flush();
    expect(box.classList.contains('show')).toBe(true);
    [...box.querySelectorAll('button')].find((b) => b.textContent === '關閉')!.click();
    expect(store.getState().notice).toBeNull();
    expect(box.classList.contains('show')).toBe(false);
  });

  const alert = (id: string, kind: 'local' | 'remote'): DuplicateAlert => ({
    id, receiptPath: `/p/${id}.jpg`, fileName: `${id}.jpg`, invoiceNumber: 'AB12345678', kind, matchedPath: '/p/m.jpg',
    matchedFileName: 'm.jpg', matchedBatchNo: 'B-7', createdAt: 0,
  });

  it('the duplicate stack shows each alert with its reason and fires the intents', () => {
    const { store, root, named } = setup();
    store.setDuplicateAlerts([alert('a', 'local'), alert('b', 'remote')]);
    const stack = testid(root, 'duplicate-alert-stack');
    expect(stack.hidden).toBe(false);
    const items = [...stack.querySelectorAll('[data-testid="duplicate-alert-item"]')];
    expect(items.map((i) => i.querySelector('p')!.textContent)).toEqual([
      '與本批次 m.jpg 重複（票號 AB12345678）', '該票據已在 B-7 批次中存在（票號 AB12345678）',
    ]);
    expect(stack.textContent).toContain('重複提示（2）');
    testid(items[1] as HTMLElement, 'duplicate-alert-upload-anyway').click();
    testid(items[0] as HTMLElement, 'duplicate-alert-dismiss').click();
    testid(stack, 'duplicate-alert-dismiss-all').click();
    expect([named('releaseDuplicateUpload'), named('dismissDuplicateAlert'), named('dismissAllDuplicateAlerts')])
      .toEqual([[['/p/b.jpg']], [['a']], [[]]]);
  });

  // While receipts are processed the shell redraws many times a second: a button that is
  // rebuilt loses the focus, and a click pressed on it lands on a node that is gone.
  it('the notice box keeps its nodes and the focus through redraws; new actions leave the close button', () => {
    const { store, root, frames, named } = setup();
    const actions = [{ actionId: 'retry-save', label: '重試儲存' }, { actionId: 'choose-directory', label: '重新選擇資料夾' }] as const;
    const notice = { id: 3, level: 'error', message: '照片寫入失敗', actions, createdAt: 0, durationMs: null, dedupeKey: 'X' } as const;
    store.setNotice({ ...notice, actions: [...actions] });
    frames.flush();
    const box = testid(root, 'notice-box');
    const before = [...box.querySelectorAll('*')];
    const retry = [...box.querySelectorAll('button')].find((b) => b.textContent === '重試儲存')!;
    retry.focus();
    store.setOcrBacklog({ pending: 1, running: 1, failed: 0 });
    store.setNotice({ ...notice, actions: [...actions] });
    expect([...box.querySelectorAll('*')]).toEqual(before);
    expect(before.every((node) => node.isConnected)).toBe(true);
    expect(document.activeElement).toBe(retry);
    expect(box.classList.contains('show')).toBe(true);
    retry.click();
    expect(named('runNoticeAction')).toEqual([['retry-save']]);

    const close = [...box.querySelectorAll('button')].find((b) => b.textContent === '關閉')!;
    store.setNotice({ ...notice, id: 4, message: '磁碟空間不足', actions: [{ actionId: 'retry-save', label: '重試儲存' }] });
    expect(box.querySelector('.notice-message')!.textContent).toBe('磁碟空間不足');
    expect([...box.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['重試儲存', '關閉']);
    expect(close.isConnected).toBe(true);
  });

  it('the duplicate stack keeps each alert\'s nodes while that alert stays', () => {
    const { store, root, named } = setup();
    store.setDuplicateAlerts([alert('a', 'local'), alert('b', 'remote')]);
    const stack = testid(root, 'duplicate-alert-stack');
    const items = () => [...stack.querySelectorAll<HTMLElement>('[data-testid="duplicate-alert-item"]')];
    const [a, b] = items();
    const upload = testid(b!, 'duplicate-alert-upload-anyway');
    upload.focus();
    store.setOcrBacklog({ pending: 3, running: 0, failed: 0 });
    store.setDuplicateAlerts([alert('a', 'local'), alert('b', 'remote'), alert('c', 'local')]);
    expect(items().slice(0, 2)).toEqual([a, b]);
    expect(document.activeElement).toBe(upload);
    expect(stack.textContent).toContain('重複提示（3）');
    store.setDuplicateAlerts([alert('b', 'remote'), alert('c', 'local')]);
    expect(a!.isConnected).toBe(false);
    expect(items()[0]).toBe(b);
    expect(document.activeElement).toBe(upload);
    upload.click();
    expect(named('releaseDuplicateUpload')).toEqual([['/p/b.jpg']]);
    // A changed alert is drawn anew.
    store.setDuplicateAlerts([{ ...alert('b', 'remote'), matchedBatchNo: 'B-8' }, alert('c', 'local')]);
    expect(items()[0]).not.toBe(b);
    expect(items()[0]!.querySelector('p')!.textContent).toBe('該票據已在 B-8 批次中存在（票號 AB12345678）');
  });

  it('the upload pause alert offers "仍要上傳" only while logged in', () => {
    const { store, root, named } = setup();
    store.setUploadPauseAlert(3);
    const pause = testid(root, 'upload-pause-alert');
    expect(pause.textContent).toContain('帳號登出時，3 張票據已暫停上傳。');
    expect(by_testid(pause, 'upload-pause-resume')).toBeNull();
    store.setAuth({ status: 'logged-in', displayName: '王小明' });
    testid(root, 'upload-pause-resume').click();
    testid(root, 'upload-pause-dismiss').click();
    expect([named('resumePausedUploads').length, named('dismissUploadPauseAlert').length]).toEqual([1, 1]);
  });
});

describe('AppShell redraws', () => {
  function panels(log: string[]): ShellPanelFactories {
    return {
      createPreview: (host) => {
        const section = document.createElement('section');
        host.appendChild(section);
        return { renderStatus: () => log.push('status'), renderDetection: () => log.push('detection'), sectionElement: () => section,
          bindPhotoItem: () => undefined, resetPhotoItems: () => undefined, reconcilePhotos: () => undefined, closePhoto: () => undefined,
          dispose: () => undefined };
      },
    };
  }

  it('detection changes are drawn once per frame and redraw nothing else; an auto-capture switch redraws everything', () => {
    const log: string[] = [];
    const { store, frames, ready } = setup({ panels: panels(log) });
    ready();
    log.length = 0;
    for (let i = 0; i < 5; i++) store.setDetectionState('sampling', { similarity: i });
    store.setReceiptDetection({ detected: true });
    expect(log).toEqual([]);
    expect(frames.pending).toBe(1);
    frames.flush();
    expect(log).toEqual(['detection']);
    log.length = 0;
    store.setDetectionEnabled(true);
    expect(log).toEqual(['status', 'detection']);
  });

  it('a stale detection frame after unmount draws nothing', () => {
    const log: string[] = [];
    const { store, frames, shell } = setup({ panels: panels(log) });
    store.setDetectionState('sampling', {});
    shell.unmount();
    log.length = 0;
    frames.flush();
    expect(log).toEqual([]);
  });

  it('the OCR backlog line shows its counts; retry is disabled while OCR is off', () => {
    const { store, root, ready, named } = setup();
    ready();
    store.setSettings({ ...store.getState().settings, receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' });
    store.setOcrBacklog({ pending: 2, running: 0, failed: 1 });
    const line = testid(root, 'ocr-backlog');
    expect(line.hidden).toBe(false);
    expect([...line.querySelectorAll('.ocr-backlog-counts span')].map((s) => [s.textContent, s.classList.contains('is-empty')]))
      .toEqual([['待辨識 2', false], ['辨識中 0', true], ['失敗 1', false]]);
    const retry = testid(root, 'retry-failed-ocr') as HTMLButtonElement;
    retry.click();
    expect(named('retryFailedOcr')).toHaveLength(1);
    const settings = store.getState().settings;
    store.setSettings({ ...settings, receiptOcrEnabled: false });
    expect([retry.disabled, retry.title]).toEqual([true, '請先啟用文字辨識並選擇可用引擎']);
  });

  it('with only "none" offered, recognition is not available: its switch and retry are disabled and the hint shows', () => {
    const { shell, store, root, ready } = setup();
    ready();
    store.setSettings({ ...store.getState().settings, receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' });
    store.setOcrBacklog({ pending: 0, running: 0, failed: 1 });
    const toggle = testid(root, 'receipt-ocr-toggle') as HTMLInputElement;
    const retry = testid(root, 'retry-failed-ocr') as HTMLButtonElement;
    const hint = testid(root, 'runtime-capability-hint');
    expect([toggle.disabled, retry.disabled, hint.hidden]).toEqual([false, false, true]);
    shell.setSupportedOcrProviders(['none']);
    expect([toggle.disabled, toggle.checked, retry.disabled, hint.hidden]).toEqual([true, false, true, false]);
    expect(hint.textContent).toBe('部分功能目前無法使用，請查看通知或重新查詢。照片仍可保留於原儲存位置。');
  });

  it('the settings toggle opens the settings and presses itself', () => {
    const { root, ready } = setup();
    ready();
    const toggle = testid(root, 'settings-toggle');
    const details = testid(root, 'advanced-settings') as HTMLDetailsElement;
    toggle.click();
    details.dispatchEvent(new Event('toggle'));
    expect([details.open, toggle.getAttribute('aria-pressed')]).toEqual([true, 'true']);
    expect(testid(root, 'developer-settings-section').hidden).toBe(false);
  });

  it('an incomplete storage summary opens its dialog once with at most ten names', () => {
    const { store } = setup();
    const issues = Array.from({ length: 12 }, (_, i) => ({ kind: 'incomplete', metadataPath: `/photos/r${i}.jpg.json` }));
    store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 12 }, issues });
    const items = document.querySelectorAll('[data-testid="incomplete-storage-item"]');
    expect([...items].map((i) => i.textContent)).toEqual(issues.slice(0, 10).map((_, i) => `r${i}.jpg.json`));
    expect(document.getElementById('incomplete-storage-modal')!.textContent).toContain('…另有 2 張');
    testid(document, 'incomplete-storage-close').click();
    store.setStartup({ status: 'ready', errorCode: null, recovery: { incomplete: 12 }, issues });
    expect(document.getElementById('incomplete-storage-modal')).toBeNull();
  });
});

describe('login dialog', () => {
  const KEY = 'sk-abcdefghijklmnopqrstuv';

  it('hands the key to the login intent, empties the field at once and shows a refusal', async () => {
    let settle!: (answer: { ok: boolean; message?: string }) => void;
    const { root, named } = setup({ answers: { loginWithCredential: () => new Promise((r) => { settle = r; }) } as never });
    testid(root, 'login-status').click();
    const input = testid(document, 'login-key-input') as HTMLInputElement;
    expect([input.type, document.activeElement]).toEqual(['password', input]);
    input.value = KEY;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    const submit = testid(document, 'login-submit') as HTMLButtonElement;
    expect([input.value, submit.disabled, submit.textContent]).toEqual(['', true, '登錄中…']);
    expect(named('loginWithCredential')).toEqual([[KEY]]);
    settle({ ok: false, message: '登入失敗：API Key 無效' });
    await vi.advanceTimersByTimeAsync(0);
    expect([submit.disabled, submit.textContent]).toEqual([false, '登錄']);
    expect(testid(document, 'login-modal-error')).toMatchObject({ hidden: false, textContent: '登入失敗：API Key 無效' });
    expect(document.body.innerHTML).not.toContain(KEY);
  });

  it('a successful login closes the dialog; a second opening and a backdrop click close it too', async () => {
    const { root } = setup({ answers: { loginWithCredential: async () => ({ ok: true }) } as never });
    const status = testid(root, 'login-status');
    status.click();
    status.click();
    expect(document.getElementById('login-modal')).toBeNull();
    status.click();
    document.getElementById('login-modal')!.click();
    expect(document.getElementById('login-modal')).toBeNull();
    status.click();
    (testid(document, 'login-key-input') as HTMLInputElement).value = KEY;
    testid(document, 'login-submit').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(document.getElementById('login-modal')).toBeNull();
  });

  it('logged in it shows the name, opens the workbench and logs out', async () => {
    const { store, root, named } = setup();
    store.setAuth({ status: 'logged-in', displayName: '王小明' });
    const status = testid(root, 'login-status');
    expect([status.textContent, status.title, status.classList.contains('is-logged-in')]).toEqual(['王小明', '已登入：王小明', true]);
    status.click();
    expect(document.querySelector('#login-modal h2')!.textContent).toBe('已登入：王小明');
    testid(document, 'login-open-url').click();
    testid(document, 'login-logout').click();
    await vi.advanceTimersByTimeAsync(0);
    expect([named('openLoginPage').length, named('logout').length]).toEqual([1, 1]);
    expect(document.getElementById('login-modal')).toBeNull();
  });
});

describe('logo choice', () => {
  it.each([
    [{ tallmarsh_selected_logo_id: 'logo-9-unknown', lumivane_selected_logo_id: 'logo-2-viewfinder-ticket' }, 'logo-1-smart-lens', false],
    [{ lumivane_selected_logo_id: 'logo-2-viewfinder-ticket' }, 'logo-2-viewfinder-ticket', true],
    [{ lumivane_selected_logo_id: 'nope' }, 'logo-1-smart-lens', false],
    [{}, 'logo-1-smart-lens', false],
  ] as [Record<string, string>, string, boolean][])('stored %j gives %s (carried over: %s)', (entries, expected, carried) => {
    const storage = memory_storage(entries);
    expect(read_selected_logo_id(storage)).toBe(expected);
    const stored = storage.map.get('tallmarsh_selected_logo_id');
    expect(stored).toBe(carried ? expected : entries['tallmarsh_selected_logo_id']);
  });

  it('storage errors fall back to the first logo', () => {
    const broken: StorageArea = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(read_selected_logo_id(broken)).toBe('logo-1-smart-lens');
  });

  it('choosing a logo in the dialog stores it and redraws the header logo', () => {
    const { root, storage, ready } = setup();
    ready();
    const logo = root.querySelector<HTMLElement>('.app-logo')!;
    logo.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    const cards = document.querySelectorAll('#logo-picker-modal .logo-card');
    expect(cards).toHaveLength(5);
    expect(cards[0]!.classList.contains('active')).toBe(true);
    [...cards[4]!.querySelectorAll('button')].find((b) => b.textContent === '設為應用 Logo')!.click();
    expect(storage.map.get('tallmarsh_selected_logo_id')).toBe('logo-5-precision-hud');
    expect(logo.querySelector('img')!.getAttribute('src')).toBe('/logos/logo-5-precision-hud.svg');
    expect(document.getElementById('logo-picker-modal')).toBeNull();
  });

  it('the gallery opens inside the page over the logo choice, with keys and focus as every dialog', () => {
    const { root, ready, storage } = setup();
    ready();
    root.querySelector<HTMLElement>('.app-logo')!.click();
    const open = testid(document.body, 'logo-gallery-link') as HTMLButtonElement;
    expect([open.tagName, open.textContent]).toEqual(['BUTTON', '開啟全尺寸高解析展示畫廊']);
    open.focus();
    open.click();
    const gallery = document.getElementById('logo-gallery-modal')!;
    const cards = [...gallery.querySelectorAll('.logo-gallery-card')];
    expect(cards.map((card) => [...card.querySelectorAll('img')].map((image) => image.getAttribute('width'))))
      .toEqual(Array.from({ length: 5 }, () => ['256', '48', '36', '24']));
    expect(cards[0]!.querySelectorAll('.logo-gallery-swatch')).toHaveLength(4);
    // Nothing in the page leads to another page.
    expect(document.querySelectorAll('a[href]')).toHaveLength(0);
    expect(document.getElementById('logo-picker-modal')!.hasAttribute('inert')).toBe(true);
    expect(gallery.contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(gallery.isConnected).toBe(false);
    expect(document.activeElement).toBe(open);
    expect(document.getElementById('logo-picker-modal')!.hasAttribute('inert')).toBe(false);

    open.click();
    const chosen = document.querySelector('#logo-gallery-modal [data-logo-id="logo-3-aperture-iris"]')!;
    [...chosen.querySelectorAll('button')].find((b) => b.textContent === '設為應用 Logo')!.click();
    expect(storage.map.get('tallmarsh_selected_logo_id')).toBe('logo-3-aperture-iris');
    expect(root.querySelector('.app-logo img')!.getAttribute('src')).toBe('/logos/logo-3-aperture-iris.svg');
    expect(document.querySelectorAll('.modal-backdrop')).toHaveLength(0);
    expect([...document.body.children].some((part) => part.hasAttribute('inert'))).toBe(false);
  });

  it('Escape closes the logo dialog and the focus returns to the logo', () => {
    const { root, ready } = setup();
    ready();
    const logo = root.querySelector<HTMLElement>('.app-logo')!;
    logo.focus();
    logo.click();
    const modal = document.getElementById('logo-picker-modal')!;
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(modal.isConnected).toBe(false);
    expect(document.activeElement).toBe(logo);
  });
});

describe('modal dialogs', () => {
  const inert_parts = () => [...document.body.children].filter((part) => part.hasAttribute('inert')).map((part) => part.id || part.className);

  it('make the page behind inert while open and give it back on close, leaving what was inert before', () => {
    const { root, ready } = setup();
    ready();
    const before = document.createElement('div');
    before.id = 'inert-before';
    before.setAttribute('inert', '');
    document.body.append(before);
    const login = testid(root, 'login-status');
    login.focus();
    login.click();
    expect(inert_parts()).toEqual(['app', 'inert-before']);
    expect(document.getElementById('login-modal')!.hasAttribute('inert')).toBe(false);
    // A second dialog over the first makes the first inert too, and gives back only that.
    const second = new ModalDialog(document, { label: '第二個' }, []);
    expect(inert_parts()).toEqual(['app', 'inert-before', 'login-modal']);
    second.close();
    expect(inert_parts()).toEqual(['app', 'inert-before']);
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(document.getElementById('login-modal')).toBeNull();
    expect(inert_parts()).toEqual(['inert-before']);
    expect(document.activeElement).toBe(login);
  });

  it('keep the page inert when the first of two dialogs closes under the second', () => {
    const { root, ready } = setup();
    ready();
    const login = testid(root, 'login-status');
    login.focus();
    login.click();
    const first = document.getElementById('login-modal')!;
    const inside = document.createElement('button');
    const second = new ModalDialog(document, { label: '第二個', id: 'second' }, [inside]);
    inside.focus();
    (first.querySelector('[role="dialog"]') as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(first.isConnected).toBe(false);
    // Only the dialog on top takes input, and the focus stays in it.
    expect(inert_parts()).toEqual(['app']);
    expect(document.activeElement).toBe(inside);
    second.close();
    expect(inert_parts()).toEqual([]);
    expect(root.contains(document.activeElement)).toBe(true);
  });

  it('return the focus to the nearest control that can take it when the opener no longer can', () => {
    const { root, ready } = setup();
    ready();
    const login = testid(root, 'login-status') as HTMLButtonElement;
    login.focus();
    login.click();
    login.disabled = true;
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const focused = document.activeElement as HTMLElement;
    expect(focused).not.toBe(document.body);
    expect(focused.matches(':disabled')).toBe(false);
    // The nearest part of the page that holds one: the header's actions, beside the login button.
    expect(focused).toBe(testid(root, 'settings-toggle'));
  });
});

describe('recent list projection', () => {
  const record = (i: number, batchName: string | null, capturedAt: number): RecentPhotoRecord => ({
    absolutePath: `/p/${i}.jpg`, fileName: `${i}.jpg`, overwritten: false, capturedAt, batchId: null, batchName, category: 'valid',
    characterCount: 30, invoiceNumber: null, invoicePeriod: null, invoiceDate: null, ocrCompleted: true, work: {} as never,
    uploadStatus: null, uploadAttempts: 0, uploadedAt: null,
  });

  function recent_setup() {
    const views: RecentListView[] = [];
    const headers: { todayCount: number }[] = [];
    const { store, shell, ready } = setup({
      panels: {
        createRecentList: () => ({
          mountHeader: () => undefined, mountList: () => undefined, recentSection: () => null, dispose: () => undefined,
          renderHeader: (view) => headers.push(view), renderPhotos: (view) => views.push(view),
        }),
        displayCategory: (r) => r.category,
        batchStatistics: (batchName, records) => ({ batchName, totalCount: records.length, validCount: records.length, duplicateCount: 0,
          suspectCount: 0, garbageCount: 0 }),
      },
    });
    ready();
    return { store, shell, views, headers };
  }

  it('a duplicate highlight for the 25th photo shows 25 and switches the filter to "batch"', () => {
    const { store, shell, views } = recent_setup();
    const now = Date.now();
    const settings = store.getState().settings;
    store.setSettings({ ...settings, currentBatchName: '20261214' });
    store.setRecentPhotos(Array.from({ length: 30 }, (_, i) => record(i, '20261214', now - i * 1000)));
    expect(views.at(-1)!.records).toHaveLength(20);
    store.setDuplicateHighlight({ receiptPath: '/p/24.jpg', nonce: 1 });
    expect(shell.getRecentFilter()).toBe('batch');
    expect(views.at(-1)).toMatchObject({ limit: 25, filter: 'batch', filteredCount: 30 });
    expect(views.at(-1)!.records).toHaveLength(25);
  });

  // The duplicate alert and the list may spell one path with different separators.
  it.each([
    ['a "\\" highlight of a "/" path', (i: number) => `/p/${i}.jpg`, '\\p\\24.jpg'],
    ['a "/" highlight of a "\\" path', (i: number) => `C:\\p\\${i}.jpg`, 'C:/p/24.jpg'],
  ])('%s still grows the list to the highlighted photo', (_case, path, highlight) => {
    const { store, views } = recent_setup();
    const now = Date.now();
    store.setSettings({ ...store.getState().settings, currentBatchName: '20261214' });
    store.setRecentPhotos(Array.from({ length: 30 }, (_, i) => ({ ...record(i, '20261214', now - i * 1000), absolutePath: path(i) })));
    store.setDuplicateHighlight({ receiptPath: highlight, nonce: 1 });
    expect(views.at(-1)).toMatchObject({ limit: 25, filteredCount: 30 });
  });

  it('an unchanged signature draws nothing; the "today" filter moves at local midnight without new data', async () => {
    const { store, shell, views, headers } = recent_setup();
    const now = Date.now();
    store.setRecentPhotos([record(1, null, now), record(2, null, now - 86400000)]);
    shell.toggleRecentFilter('today');
    const drawn = views.length;
    store.setPermission('granted');
    expect(views).toHaveLength(drawn);
    expect(views.at(-1)!.filteredCount).toBe(1);
    expect(headers.at(-1)!.todayCount).toBe(1);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(views.length).toBe(drawn + 1);
    expect(views.at(-1)!.filteredCount).toBe(0);
    expect(headers.at(-1)!.todayCount).toBe(0);
    shell.toggleRecentFilter('today');
    expect(shell.getRecentFilter()).toBe('none');
  });
});

describe('mount failure', () => {
  it.each([
    ['the loading placeholder', '正在載入應用程式…', MOUNT_FAILED_TEXT],
    ['an empty mount point', '', MOUNT_FAILED_TEXT],
    ['a page that shows something else', '其他內容', '其他內容'],
  ])('%s', (_name, before, after) => {
    const root = document.createElement('div');
    root.textContent = before;
    show_mount_failure(root);
    expect(root.textContent).toBe(after);
  });

  it('a mount that throws leaves the mount point empty, so the failure text replaces it', () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const root = document.getElementById('app')!;
    const shell = new AppShell({
      root, intents: recording_intents().intents, store: new AppStateStore(), clock: system_clock, frames: manual_frames().frames,
      storage: null, panels: { createPreview: () => { throw new Error('no video'); } },
    });
    expect(() => shell.mount()).toThrow('no video');
    show_mount_failure(root);
    expect(root.textContent).toBe(MOUNT_FAILED_TEXT);
  });
});

export type { AppState };

describe('the real panels in the shell', () => {
  it('the preview panel and the recent list fit the shell\'s seams: a row opens its photo in the preview', async () => {
    const previews = new ScriptedPreviews();
    const intents = view_intents();
    let getState: () => AppState = () => { throw new Error('no store yet'); };
    const panels: ShellPanelFactories = {
      createPreview: (host) => new PreviewPanel(host, {
        video: document.createElement('video'), intents, previews, getState: () => getState(), clock: system_clock,
      }),
      createRecentList: (callbacks) => new RecentPhotosList({ intents, clock: system_clock, ...callbacks }),
      displayCategory: display_category,
      batchStatistics: batch_statistics,
    };
    const { store, ready } = setup({ panels });
    getState = () => store.getState();
    ready();
    store.setRecentPhotos([photo_record('/photos/a.jpg')]);
    const row = by_test_id(document.body, 'recent-photo-item');
    row.click();
    const image = by_test_id<HTMLImageElement>(document.body, 'history-preview');
    expect([by_test_id(document.body, 'history-preview-viewport').hidden, image.dataset['previewPath']])
      .toEqual([false, '/photos/a.jpg']);
    await previews.settle(0);
    expect(image.getAttribute('src')).toBe('blob:photo-1');
  });
});

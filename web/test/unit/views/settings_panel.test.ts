// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RuntimeCapabilities } from '../../../src/bridge/runtime_capabilities';
import { system_clock } from '../../../src/platform/clock';
import { initial_app_state, type AppState } from '../../../src/state/app_state';
import { gate_status } from '../../../src/capture/sample_loop';
import { SettingsPanel, UNAVAILABLE_TITLE } from '../../../src/views/settings_panel';
import { recording_intents, testid } from '../../support/view_doubles';

const desktop: RuntimeCapabilities = {
  isDesktop: true, verified: true, filePersistence: 'filesystem', photoPreview: 'object-url', chooseDirectory: true,
  revealFile: true, ocrProviders: 'native', uploadTransport: 'native-command',
};
const browserOnly: RuntimeCapabilities = {
  ...desktop, isDesktop: false, filePersistence: 'indexeddb', chooseDirectory: false, revealFile: false,
  ocrProviders: 'none', uploadTransport: 'none',
};

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function state_with(change: (s: AppState) => void = () => undefined): AppState {
  const state = initial_app_state();
  state.startup.status = 'ready';
  state.settings.autoDetectEnabled = false;
  state.camera = { connection: 'connected', devices: [{ deviceId: 'abcdef1234567', label: '' }, { deviceId: 'usb', label: 'USB 攝影機' }],
    selectedDeviceId: 'usb' };
  state.permission = 'granted';
  change(state);
  return state;
}

function setup(answers: Parameters<typeof recording_intents>[0] = {}) {
  const recorder = recording_intents(answers);
  const panel = new SettingsPanel({ doc: document, intents: recorder.intents, clock: system_clock });
  const capture = document.createElement('div');
  const live = document.createElement('div');
  const side = document.createElement('div');
  document.body.append(capture, live, side);
  panel.setSupportedOcrProviders(['windows-media-ocr', 'none']);
  panel.mountControls(capture, live);
  const details = panel.mountAdvanced(side);
  return { ...recorder, panel, details, root: document.body };
}

describe('SettingsPanel controls', () => {
  it('lays out the settings area with its nested expert group, which closes when the outer one toggles', async () => {
    const { details } = setup();
    expect(details.querySelector('summary')!.textContent).toBe('設定');
    const expert = testid(details, 'expert-settings') as HTMLDetailsElement;
    const sections = [...details.querySelectorAll('.advanced-settings-body > section')].map((s) => (s as HTMLElement).dataset['testid']);
    expect(sections).toEqual(['device-section', 'save-section', 'duplicate-settings-section']);
    const expertSections = [...expert.querySelectorAll('.settings-group-body > section, .settings-group-body > .developer-host > section')]
      .map((s) => (s as HTMLElement).dataset['testid']);
    expect(expertSections).toEqual(['ocr-settings', 'batch-settings-section', 'stability-section', 'developer-settings-section']);
    expert.open = true;
    details.open = true;
    details.dispatchEvent(new Event('toggle'));
    expect(expert.open).toBe(false);
  });

  // One table: the control, how it is operated, the intent it fires.
  const table: [string, (el: HTMLElement) => void, string, unknown[]][] = [
    ['manual-capture-button', (el) => el.click(), 'requestManualCapture', []],
    ['auto-capture-toggle', (el) => toggle(el, true), 'toggleAutoDetect', [true]],
    ['camera-toggle-switch', (el) => toggle(el, false), 'selectCamera', [null]],
    ['receipt-framing-select', (el) => choose(el, 'manual'), 'setReceiptFramingMode', ['manual']],
    ['receipt-ocr-toggle', (el) => toggle(el, false), 'toggleReceiptOcr', [false]],
    ['upload-enabled-switch', (el) => toggle(el, true), 'toggleUploadEnabled', [true]],
    ['device-select', (el) => choose(el, 'abcdef1234567'), 'selectCamera', ['abcdef1234567']],
    ['rescan-button', (el) => el.click(), 'rescan', []],
    ['reconnect-button', (el) => el.click(), 'reconnect', []],
    ['retry-permission-button', (el) => el.click(), 'retryPermission', []],
    ['mirror-toggle', (el) => toggle(el, true), 'toggleMirror', [true]],
    ['retain-original-toggle', (el) => toggle(el, true), 'toggleRetainOriginal', [true]],
    ['choose-directory-button', (el) => el.click(), 'chooseSaveDirectory', []],
    ['open-directory-button', (el) => el.click(), 'openSaveDirectory', []],
    ['duplicate-check-enabled-switch', (el) => toggle(el, false), 'toggleDuplicateCheck', [false]],
    ['duplicate-scope-all', (el) => toggle(el, true), 'setDuplicateCheckScope', ['all-batches']],
    ['duplicate-window-select', (el) => choose(el, '30'), 'setDuplicateCheckWindow', [30]],
    ['ocr-provider-select', (el) => choose(el, 'none'), 'setOcrProvider', ['none']],
    ['min-chars-input', (el) => type(el, '12'), 'updateMinVisibleChars', [12]],
    ['auto-upload-suspect-switch', (el) => toggle(el, true), 'toggleAutoUploadSuspect', [true]],
    ['stability-algorithm-select', (el) => choose(el, 'grayscale'), 'updateStabilityAlgorithm', ['grayscale']],
    ['param-cooldownMs', (el) => type(el, '2000'), 'updateStabilityParam', ['cooldownMs', 2000]],
    ['receipt-max-area-ratio', (el) => type(el, '0.5'), 'updateReceiptSetting', ['receiptMaxAreaRatio', 0.5]],
    ['reset-defaults-button', (el) => el.click(), 'resetStabilityDefaults', []],
    ['live-inspection-open', (el) => el.click(), 'toggleLiveInspection', [true]],
  ];
  it.each(table)('%s fires its intent', (id, operate, intent, args) => {
    const { panel, named, root } = setup();
    panel.render(state_with((s) => {
      s.settings.uploadCredentialConfigured = true;
      s.settings.duplicateCheck.scope = 'current-batch';
    }), desktop);
    operate(testid(root, id));
    expect(named(intent)).toEqual([args]);
  });

  it.each([
    ['a still picture without paper', { paperMissing: true }],
    ['frames that keep drawing nothing', { blankFrames: true }],
  ])('the text for %s names the manual button as it is labelled', (_name, facts) => {
    const { panel, root } = setup();
    panel.render(state_with(), desktop);
    const label = testid(root, 'manual-capture-button').textContent!.trim();
    const text = gate_status({ autoDetectEnabled: true, blankFrames: false, inCooldown: false, waitingForChange: false,
      auto: true, detection: null, stable: false, paperMissing: false, ...facts }).text;
    expect(label).not.toBe('');
    expect(text).toContain(`「${label}」`);
  });

  it('a disabled control fires nothing, and nothing fires after dispose', () => {
    const { panel, calls, root } = setup();
    panel.render(state_with((s) => { s.camera.connection = 'idle'; }), desktop);
    testid(root, 'manual-capture-button').click();
    expect(calls).toEqual([]);
    const rescan = testid(root, 'rescan-button');
    panel.dispose();
    rescan.click();
    expect(calls).toEqual([]);
  });

  it('names devices without a label by their id, and rebuilds the list only when the devices change', () => {
    const { panel, root } = setup();
    const select = testid(root, 'device-select') as HTMLSelectElement;
    panel.render(state_with(), desktop);
    expect([...select.options].map((o) => o.textContent)).toEqual(['未選擇裝置', '攝影機 abcdef12', 'USB 攝影機']);
    expect(select.value).toBe('usb');
    const option = select.options[1];
    panel.render(state_with((s) => { s.camera.selectedDeviceId = 'abcdef1234567'; }), desktop);
    expect(select.options[1]).toBe(option);
    expect(select.value).toBe('abcdef1234567');
  });

  it.each([
    ['denied', 'connected', 'retry-permission-button'],
    ['granted', 'no-device', 'rescan-button'],
    ['granted', 'disconnected', 'reconnect-button'],
    ['requesting', 'idle', null],
    ['granted', 'enumerating', null],
  ] as const)('permission %s and connection %s highlight %s', (permission, connection, highlighted) => {
    const { panel, root } = setup();
    panel.render(state_with((s) => { s.permission = permission; s.camera.connection = connection; }), desktop);
    const primary = ['rescan-button', 'reconnect-button', 'retry-permission-button']
      .filter((id) => testid(root, id).classList.contains('primary'));
    expect(primary).toEqual(highlighted ? [highlighted] : []);
    const dot = testid(root, 'status-connection');
    expect(dot.title).toMatch(/^連線：/);
    expect(dot.dataset['tone']).toBe({ connected: 'ok', 'no-device': 'err', disconnected: 'err', idle: 'muted', enumerating: 'warn' }[connection]);
  });
});

describe('SettingsPanel redraws', () => {
  it('never rewrites the field that has the focus, and rewrites it once the focus left', () => {
    const { panel, root } = setup();
    panel.render(state_with(), desktop);
    const field = testid(root, 'param-cooldownMs') as HTMLInputElement;
    const other = testid(root, 'param-sampleIntervalMs') as HTMLInputElement;
    field.focus();
    field.value = '25';
    for (let i = 0; i < 5; i++) {
      panel.render(state_with((s) => { s.settings.stability.cooldownMs = 1500; s.settings.stability.sampleIntervalMs = 120 + i; }), desktop);
    }
    expect(field.value).toBe('25');
    expect(other.value).toBe('124');
    field.blur();
    panel.render(state_with(), desktop);
    expect(field.value).toBe('1500');
  });

  it('a refused stability value restores the saved one with the error line, cleared by the next render', async () => {
    const { panel, root } = setup({ updateStabilityParam: async () => false });
    panel.render(state_with(), desktop);
    const field = testid(root, 'param-stableFrameCount') as HTMLInputElement;
    type(field, '99');
    await vi.advanceTimersByTimeAsync(0);
    expect(field.value).toBe('8');
    expect(testid(root, 'param-error-stableFrameCount').textContent).toBe('無效值：99，已還原');
    panel.render(state_with(), desktop);
    expect(testid(root, 'param-error-stableFrameCount').textContent).toBe('');
  });

  it('auto capture locks the stability parameters and shows the lock hint', () => {
    const { panel, root } = setup();
    panel.render(state_with((s) => { s.settings.autoDetectEnabled = true; }), desktop);
    expect(testid(root, 'param-lock-hint').hidden).toBe(false);
    for (const id of ['stability-algorithm-select', 'param-cooldownMs', 'receipt-bottom-threshold', 'reset-defaults-button']) {
      expect((testid(root, id) as HTMLInputElement).disabled).toBe(true);
    }
    expect((testid(root, 'auto-capture-toggle') as HTMLInputElement).checked).toBe(true);
  });

  it('browser-only capabilities disable the folder buttons and the engine select and turn the upload switches off', () => {
    const { panel, root } = setup();
    panel.render(state_with((s) => { s.settings.uploadEnabled = true; s.settings.autoUploadSuspect = true; }), browserOnly);
    for (const id of ['choose-directory-button', 'open-directory-button', 'clean-old-files-button', 'ocr-provider-select']) {
      const control = testid(root, id) as HTMLButtonElement;
      expect([id, control.disabled, control.title]).toEqual([id, true, UNAVAILABLE_TITLE]);
    }
    for (const id of ['upload-enabled-switch', 'auto-upload-suspect-switch', 'receipt-ocr-toggle']) {
      const input = testid(root, id) as HTMLInputElement;
      expect([id, input.disabled, input.checked]).toEqual([id, true, false]);
    }
    panel.render(state_with(), desktop);
    expect((testid(root, 'choose-directory-button') as HTMLButtonElement).hasAttribute('title')).toBe(false);
  });

  it('without a credential "所有批次" cannot be chosen and the hint shows; the window row shows only for all batches', () => {
    const { panel, root } = setup();
    panel.render(state_with(), desktop);
    expect((testid(root, 'duplicate-scope-all') as HTMLInputElement).disabled).toBe(true);
    expect(root.textContent).toContain('所有批次需已設定 API Key');
    expect(testid(root, 'duplicate-window-select').closest('.settings-field')!.hasAttribute('hidden')).toBe(true);
    panel.render(state_with((s) => { s.settings.uploadCredentialConfigured = true; s.settings.duplicateCheck.scope = 'all-batches'; }), desktop);
    expect((testid(root, 'duplicate-scope-all') as HTMLInputElement).disabled).toBe(false);
    expect((testid(root, 'duplicate-scope-all') as HTMLInputElement).checked).toBe(true);
    expect(testid(root, 'duplicate-window-select').closest('.settings-field')!.hasAttribute('hidden')).toBe(false);
  });

  it('shows the save folder and the last saved photo', () => {
    const { panel, root } = setup();
    panel.render(state_with(), desktop);
    expect(testid(root, 'save-directory').textContent).toBe('（使用預設圖片資料夾 檢單匣）');
    expect(testid(root, 'saved-file').textContent).toBe('（尚無）');
    panel.render(state_with((s) => {
      s.settings.saveDirectory = '/home/u/收據';
      s.capture.lastResult = { absolutePath: '/home/u/收據/a.jpg', fileName: 'a.jpg' };
    }), desktop);
    expect(testid(root, 'save-directory').textContent).toBe('/home/u/收據');
    expect(testid(root, 'saved-file').textContent).toBe('a.jpg → /home/u/收據/a.jpg');
  });

  it('a new provider list keeps a listed selection and falls back to "none"', () => {
    const { panel, root } = setup();
    const select = testid(root, 'ocr-provider-select') as HTMLSelectElement;
    select.value = 'windows-media-ocr';
    panel.setSupportedOcrProviders(['paddleocr', 'windows-media-ocr', 'none']);
    expect(select.value).toBe('windows-media-ocr');
    expect([...select.options].map((o) => o.textContent)).toContain('PaddleOCR PP-OCRv5（已封裝）');
    panel.setSupportedOcrProviders(['paddleocr', 'none']);
    expect(select.value).toBe('none');
  });

  it('labels the built-in engines for what runs here (Tesseract), keeping their stored ids', () => {
    const { panel, root } = setup();
    panel.setSupportedOcrProviders(['windows-media-ocr', 'windows-media-ocr-english', 'paddleocr', 'none']);
    const select = testid(root, 'ocr-provider-select') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['windows-media-ocr', '內建 OCR（Tesseract）'],
      ['windows-media-ocr-english', '內建 OCR（Tesseract；僅英文數字）'],
      ['paddleocr', 'PaddleOCR PP-OCRv5（已封裝）'],
      ['none', '停用 OCR'],
    ]);
  });
});

describe('realtime authorisation', () => {
  it('cancelling the price dialog leaves the switch off and enabled', async () => {
    let asked: Promise<boolean> | null = null;
    const { panel, root } = setup({
      toggleRealtimeUpload: async (_on: boolean, confirm: (p: { unitPricePoints: number; priceVersion: string }) => Promise<boolean>) => {
        asked = confirm({ unitPricePoints: 3, priceVersion: 'v1' });
        await asked;
      },
    } as never);
    panel.render(state_with((s) => { s.settings.uploadCredentialConfigured = true; }), desktop);
    const input = testid(root, 'realtime-upload-switch') as HTMLInputElement;
    toggle(input, true);
    expect(input.disabled).toBe(true);
    expect(testid(document, 'realtime-unit-price').textContent).toBe('目前即時單價：每張 3 積分。');
    expect(document.activeElement).toBe(testid(document, 'realtime-price-cancel'));
    testid(document, 'realtime-price-cancel').click();
    expect(await asked).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect([input.checked, input.disabled]).toEqual([false, false]);
    expect(document.querySelector('[data-testid="realtime-price-dialog"]')).toBeNull();
  });

  it('without a credential the switch is disabled and asks to log in', () => {
    const { panel, root } = setup();
    panel.render(state_with(), desktop);
    const input = testid(root, 'realtime-upload-switch') as HTMLInputElement;
    expect(input.disabled).toBe(true);
    expect(input.closest('label')!.title).toBe('請先登入');
  });

  it('dispose answers an open price dialog with false', async () => {
    let asked: Promise<boolean> | null = null;
    const { panel, root } = setup({
      toggleRealtimeUpload: async (_on: boolean, confirm: (p: { unitPricePoints: number; priceVersion: string }) => Promise<boolean>) => {
        asked = confirm({ unitPricePoints: 1, priceVersion: 'v' });
        await asked;
      },
    } as never);
    panel.render(state_with((s) => { s.settings.uploadCredentialConfigured = true; }), desktop);
    toggle(testid(root, 'realtime-upload-switch'), true);
    panel.dispose();
    expect(await asked).toBe(false);
  });
});

describe('clean-up of old files', () => {
  it('a dry run arms the button; the second click deletes', async () => {
    const { panel, root, named } = setup({ cleanOldPhotos: async (dryRun: boolean) => (dryRun ? { eligible: 4, removed: 0 } : { eligible: 4, removed: 4 }) } as never);
    panel.render(state_with(), desktop);
    const button = testid(root, 'clean-old-files-button');
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect([button.textContent, button.classList.contains('is-armed')]).toEqual(['確認清理', true]);
    expect(testid(root, 'clean-old-files-status').textContent).toBe('45 天前舊檔案 4 個，再次點擊確認刪除');
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(named('cleanOldPhotos')).toEqual([[true], [false]]);
    expect(testid(root, 'clean-old-files-status').textContent).toBe('已清理 4 個舊檔案');
    expect(button.textContent).toBe('清理舊檔案');
  });

  it('a second click 9 s later starts a new dry run instead of deleting', async () => {
    const { panel, root, named } = setup({ cleanOldPhotos: async () => ({ eligible: 2, removed: 0 }) } as never);
    panel.render(state_with(), desktop);
    const button = testid(root, 'clean-old-files-button');
    button.click();
    await vi.advanceTimersByTimeAsync(9000);
    expect(button.textContent).toBe('清理舊檔案');
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(named('cleanOldPhotos')).toEqual([[true], [true]]);
  });

  it.each([
    [null, '此環境目前無法清理檔案'],
    [{ eligible: 0, removed: 0 }, '沒有 45 天前的舊檔案'],
  ])('answer %j shows %s', async (answer, text) => {
    const { panel, root } = setup({ cleanOldPhotos: async () => answer } as never);
    panel.render(state_with(), desktop);
    testid(root, 'clean-old-files-button').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(testid(root, 'clean-old-files-status').textContent).toBe(text);
  });
});

describe('live inspection', () => {
  const metrics = {
    similarity: 0.99123, meanPixelDifference: 0.0042, stabilityScope: 'roi', stableCount: 3, targetStableCount: 8,
    similarityThreshold: 0.985, pixelDifferenceThreshold: 0.015, changedSinceCapture: false, inCooldown: true,
    cooldownRemainingMs: 700, receiptDetected: true, receiptStable: false, receiptAppearanceDistance: 0.1234,
    receiptTextScore: 0.5, receiptConsecutiveFrames: 2, receiptTargetFrames: 5, receiptDormant: false,
    receiptMotionDistance: 0.01, receiptMotionChangedPixelRatio: 0.05, receiptMotionActive: false, receiptMotionConfirmed: false,
    canAutoCapture: false, gateStatusText: '拍照冷卻',
  };

  it('shows the measured figures, badges and the gate checklist', () => {
    const { panel, root } = setup();
    panel.render(state_with((s) => {
      s.settings.liveInspectionEnabled = true;
      s.settings.autoDetectEnabled = true;
      s.detection = { state: 'sampling', enabled: true, metrics: null, liveMetrics: metrics };
    }), desktop);
    expect(testid(root, 'live-inspection-section').hidden).toBe(false);
    const card = (key: string) => testid(root, `live-metric-${key}`);
    const rows: [string, string[]][] = [
      ['similarity', ['99.12%', '達標', '目標：≥ 98.5%']],
      ['difference', ['0.0042', '穩定', '閾值：≤ 0.0150（監看：選框內，色度不含亮度）']],
      ['stable-count', ['3 / 8', '橙框候選中：綠框鎖定後才開始累計畫面穩定影格']],
      ['changed-since-capture', ['等待變更中', '門控鎖定']],
      ['cooldown', ['冷卻中（剩餘 700 ms）', '計時中']],
      ['receipt', ['候選追蹤中 (2/5)', '追蹤中', '外觀變動距: 0.123 | 文字分數: 0.50｜動作差異: 0.0100 | 變動比例: 5.0%（無明顯動作）']],
    ];
    for (const [key, texts] of rows) for (const text of texts) expect([key, card(key).textContent]).toEqual([key, expect.stringContaining(text)]);
    expect(testid(root, 'gate-status-banner').textContent).toBe('拍照冷卻');
    expect(testid(root, 'gate-status-banner').dataset['tone']).toBe('warn');
    const passed = ['camera', 'autoDetect', 'cooldown', 'changed', 'stable', 'receipt']
      .map((key) => [key, testid(root, `gate-item-${key}`).classList.contains('is-passed')]);
    expect(passed).toEqual([['camera', true], ['autoDetect', true], ['cooldown', false], ['changed', false], ['stable', false], ['receipt', false]]);
    expect(testid(root, 'gate-item-stable').textContent).toBe('選框內連續穩定達標');
  });

  it('is hidden while live inspection is off; the close button turns it off', () => {
    const { panel, root, named } = setup();
    panel.render(state_with(), desktop);
    expect(testid(root, 'live-inspection-section').hidden).toBe(true);
    panel.render(state_with((s) => { s.settings.liveInspectionEnabled = true; }), desktop);
    expect(testid(root, 'gate-status-banner').textContent).toBe('等待採樣…');
    testid(root, 'live-inspection-close').click();
    expect(named('toggleLiveInspection')).toEqual([[false]]);
  });
});

function toggle(element: HTMLElement, checked: boolean): void {
  const input = element as HTMLInputElement;
  input.checked = checked;
  input.dispatchEvent(new Event('change'));
}

function choose(element: HTMLElement, value: string): void {
  (element as HTMLSelectElement).value = value;
  element.dispatchEvent(new Event('change'));
}

function type(element: HTMLElement, value: string): void {
  (element as HTMLInputElement).value = value;
  element.dispatchEvent(new Event('change'));
}

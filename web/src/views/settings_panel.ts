// The controls with which the user runs the camera and the capture and changes the settings:
// the capture bar, the collapsible settings area with its expert group, and the live
// inspection view. It keeps no settings: each control fires one intent and each redraw reads
// the state and the capabilities. A field with the keyboard focus is never rewritten.
import { ocr_available, type RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { Clock, TimerHandle } from '../platform/clock';
import { file_name_of } from '../receipts/recent_photo_record';
import {
  StabilityParameterTable, type DuplicateScope, type ReceiptFramingMode, type StabilityNumberKey,
} from '../settings/app_settings';
import type { AppState } from '../state/app_state';
import { CaptureBar } from './capture_bar';
import { ask_realtime_price, type PendingConfirmation, type RealtimePrice } from './dialogs_realtime';
import { h, set_text, show } from './dom';
import {
  button_control, field_row, make_listener_scope, number_control, render_status_dot, section, select_control,
  set_checked, set_disabled, set_value, status_dot, switch_control, write_field, type StatusDot, type SwitchControl,
} from './settings_panel_controls';
import { LiveInspectionView } from './settings_panel_live';
import { ConnectionTones, PermissionTones, UiText } from './shell_text';

type Awaitable<T> = T | Promise<T>;

/** The main controller's intents that the settings panel fires. */
export interface SettingsPanelIntents {
  requestManualCapture(): Awaitable<unknown>;
  toggleAutoDetect(enabled: boolean): Awaitable<unknown>;
  reconnect(): Awaitable<unknown>;
  selectCamera(deviceId: string | null): Awaitable<unknown>;
  setReceiptFramingMode(mode: ReceiptFramingMode): Awaitable<unknown>;
  toggleReceiptOcr(enabled: boolean): Awaitable<unknown>;
  toggleUploadEnabled(enabled: boolean): Awaitable<unknown>;
  toggleRealtimeUpload(enabled: boolean, confirm: (price: RealtimePrice) => Promise<boolean>): Awaitable<unknown>;
  rescan(): Awaitable<unknown>;
  retryPermission(): Awaitable<unknown>;
  toggleMirror(enabled: boolean): Awaitable<unknown>;
  toggleRetainOriginal(enabled: boolean): Awaitable<unknown>;
  chooseSaveDirectory(): Awaitable<unknown>;
  openSaveDirectory(): Awaitable<unknown>;
  cleanOldPhotos(dryRun: boolean): Promise<unknown>;
  toggleDuplicateCheck(enabled: boolean): Awaitable<unknown>;
  setDuplicateCheckScope(scope: DuplicateScope): Awaitable<unknown>;
  setDuplicateCheckWindow(days: number): Awaitable<unknown>;
  setOcrProvider(provider: string): Awaitable<unknown>;
  updateMinVisibleChars(count: number): Promise<boolean>;
  toggleAutoUploadSuspect(enabled: boolean): Awaitable<unknown>;
  updateStabilityAlgorithm(algorithm: string): Promise<boolean>;
  updateStabilityParam(key: string, value: number): Promise<boolean>;
  updateReceiptSetting(key: string, value: number): Promise<boolean>;
  resetStabilityDefaults(): Awaitable<unknown>;
  toggleLiveInspection(enabled: boolean): Awaitable<unknown>;
}

// The ids stay as stored in the settings; on this platform the built-in engine they name is Tesseract.
export const OcrProviderLabels: Record<string, string> = {
  'apple-vision': 'Apple Vision（macOS 內建）',
  'windows-media-ocr': '內建 OCR（Tesseract）',
  'windows-media-ocr-english': '內建 OCR（Tesseract；僅英文數字）',
  paddleocr: 'PaddleOCR PP-OCRv5（已封裝）',
  none: '停用 OCR',
};

export const UNAVAILABLE_TITLE = '此環境目前無法使用此功能';
export const CLEAN_ARMED_MS = 8000;
const CLEAN_UNAVAILABLE = '此環境目前無法清理檔案';
const SCOPE_HINT = '所有批次需已設定 API Key';

const ReceiptNumbers = [
  { key: 'receiptBottomThreshold', testid: 'receipt-bottom-threshold', label: '底部閾值', min: 0.5, max: 0.95, step: 0.01 },
  { key: 'receiptStableFrameCount', testid: 'receipt-stable-frame-count', label: '穩定影格數', min: 2, max: 30, step: 1 },
  { key: 'receiptMaxAreaRatio', testid: 'receipt-max-area-ratio', label: '收據面積上限', min: 0.1, max: 1, step: 0.05,
    title: '收據（含自動選框四邊形）可佔畫面面積的上限；超過即拒絕框選，避免空畫面誤框全局' },
] as const;

export interface SettingsPanelDeps {
  doc: Document;
  intents: SettingsPanelIntents;
  clock: Clock;
}

const count_of = (answer: unknown, key: string): number | null => {
  const value = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>)[key] : undefined;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
};

export class SettingsPanel {
  private readonly doc: Document;
  private readonly intents: SettingsPanelIntents;
  private readonly abort = new AbortController();
  private readonly scope;
  private mounted = true;
  private providers: string[] = ['none'];
  private capabilities: RuntimeCapabilities | null = null;
  private lastState: AppState | null = null;
  private realtimeBusy = false;
  private realtimeAvailable = false;
  private realtimeDialog: PendingConfirmation | null = null;
  private deviceSignature: string | null = null;
  private cleanArmed = false;
  private cleanTimer: TimerHandle | null = null;

  private captureBar: CaptureBar | null = null;
  private live: LiveInspectionView | null = null;
  private details: HTMLDetailsElement | null = null;
  private c: ReturnType<SettingsPanel['build_sections']> | null = null;

  /** Hosts handed to the shell once `mountAdvanced` ran. */
  settingsBody: HTMLElement | null = null;
  developerSection: HTMLElement | null = null;
  developerHost: HTMLElement | null = null;
  developerStatusSlot: HTMLElement | null = null;
  developerActions: HTMLElement | null = null;
  ocrSection: HTMLElement | null = null;

  constructor(private readonly deps: SettingsPanelDeps) {
    this.doc = deps.doc;
    this.intents = deps.intents;
    this.scope = make_listener_scope(this.abort.signal, () => this.mounted);
  }

  mountControls(captureHost: HTMLElement, liveHost: HTMLElement): void {
    if (this.captureBar) return;
    const intents = this.intents;
    this.captureBar = new CaptureBar(this.doc, this.scope, {
      requestManualCapture: () => void intents.requestManualCapture(),
      toggleAutoDetect: (checked) => void intents.toggleAutoDetect(checked),
      toggleCamera: (checked) => {
        if (checked) void intents.reconnect();
        else if (this.lastState?.camera.connection === 'connected') void intents.selectCamera(null);
      },
      setReceiptFramingMode: (mode) => void intents.setReceiptFramingMode(mode),
      toggleReceiptOcr: (checked) => void intents.toggleReceiptOcr(checked),
      toggleUploadEnabled: (checked) => void intents.toggleUploadEnabled(checked),
      toggleRealtime: (checked) => void this.toggle_realtime(checked),
      relayout: () => {
        const view = this.doc.defaultView;
        view?.dispatchEvent(new view.Event('resize'));
      },
    });
    captureHost.appendChild(this.captureBar.element);
    this.live = new LiveInspectionView(this.doc, this.scope, () => void intents.toggleLiveInspection(false));
    liveHost.appendChild(this.live.element);
  }

  mountAdvanced(container: HTMLElement): HTMLDetailsElement {
    if (this.details) return this.details;
    const doc = this.doc;
    const c = this.build_sections();
    this.c = c;
    const expert = h(doc, 'details', { class: 'advanced-settings-expert', testid: 'expert-settings' }, [
      h(doc, 'summary', { class: 'settings-group-toggle', text: '高級設置' }),
      h(doc, 'div', { class: 'settings-group-body' }, [c.ocrSection, c.classificationSection, c.stabilitySection, c.developerHost]),
    ]);
    const body = h(doc, 'div', { class: 'advanced-settings-body' }, [c.deviceSection, c.saveSection, c.duplicateSection, expert]);
    const details = h(doc, 'details', { class: 'advanced-settings', testid: 'advanced-settings' }, [
      h(doc, 'summary', { text: '設定' }), body,
    ]);
    details.addEventListener('toggle', () => { expert.open = false; }, { signal: this.abort.signal });
    container.appendChild(details);
    this.details = details;
    this.settingsBody = body;
    this.developerSection = c.developerSection;
    this.developerHost = c.developerHost;
    this.developerStatusSlot = c.developerStatusSlot;
    this.developerActions = c.developerActions;
    this.ocrSection = c.ocrSection;
    if (this.lastState && this.capabilities) this.render(this.lastState, this.capabilities);
    return details;
  }

  setSupportedOcrProviders(list: readonly string[]): void {
    this.providers = list.length > 0 ? [...list] : ['none'];
    const select = this.c?.ocrProvider;
    if (!select) return;
    const previous = select.value;
    select.replaceChildren(...this.providers.map((value) =>
      h(this.doc, 'option', { text: OcrProviderLabels[value] ?? value, props: { value } })));
    select.value = this.providers.includes(previous) ? previous : 'none';
  }

  render(state: AppState, capabilities: RuntimeCapabilities): void {
    if (!this.mounted) return;
    this.lastState = state;
    this.capabilities = capabilities;
    this.render_capture_bar(state, capabilities);
    this.renderDetection(state);
    if (this.c) this.render_sections(state, capabilities, this.c);
  }

  renderDetection(state: AppState): void {
    if (!this.mounted) return;
    this.lastState = state;
    if (this.captureBar) set_checked(this.captureBar.autoCapture.input, state.settings.autoDetectEnabled);
    this.live?.render(state);
  }

  dispose(): void {
    if (!this.mounted) return;
    this.realtimeDialog?.cancel();
    this.mounted = false;
    this.abort.abort();
    this.disarm_clean();
    this.captureBar?.element.remove();
    this.live?.element.remove();
    this.details?.remove();
  }

  private render_capture_bar(state: AppState, caps: RuntimeCapabilities): void {
    const bar = this.captureBar;
    if (!bar) return;
    const s = state.settings;
    const connection = state.camera.connection;
    set_disabled(bar.manualCapture, connection !== 'connected');
    set_checked(bar.camera.input, connection === 'connected');
    set_disabled(bar.camera.input, connection === 'connecting' || connection === 'enumerating');
    write_field(bar.framing, s.receiptFramingMode);
    const ocrAvailable = ocr_available(caps, this.providers);
    const pending = state.ocrSelectionPending;
    set_checked(bar.receiptOcr.input, ocrAvailable && (s.receiptOcrEnabled || pending));
    bar.receiptOcr.label.classList.toggle('is-busy', pending);
    set_disabled(bar.receiptOcr.input, !ocrAvailable);
    const uploads = caps.uploadTransport === 'native-command';
    set_checked(bar.upload.input, uploads && s.uploadEnabled);
    set_disabled(bar.upload.input, !uploads);
    this.realtimeAvailable = s.uploadCredentialConfigured && uploads;
    set_checked(bar.realtime.input, state.realtimeUpload !== null && state.realtimeUpload !== undefined);
    set_disabled(bar.realtime.input, this.realtimeBusy || !this.realtimeAvailable);
    bar.realtime.label.title = s.uploadCredentialConfigured ? '開啟前將查詢即時單價並請求授權' : '請先登入';
  }

  private async toggle_realtime(on: boolean): Promise<void> {
    const bar = this.captureBar;
    if (!bar || this.realtimeBusy) return;
    this.realtimeBusy = true;
    bar.realtime.input.checked = false;
    bar.realtime.input.disabled = true;
    try {
      await this.intents.toggleRealtimeUpload(on, (price) => {
        if (!this.mounted) return Promise.resolve(false);
        this.realtimeDialog = ask_realtime_price(this.doc, price);
        return this.realtimeDialog.answer.finally(() => { this.realtimeDialog = null; });
      });
    } finally {
      this.realtimeBusy = false;
      if (this.mounted) {
        bar.realtime.input.disabled = !this.realtimeAvailable;
        const realtime = this.lastState?.realtimeUpload;
        bar.realtime.input.checked = realtime !== null && realtime !== undefined;
      }
    }
  }

  private async clean_old_files(): Promise<void> {
    const c = this.c;
    if (!c) return;
    if (this.cleanArmed) {
      this.disarm_clean();
      const answer = await this.intents.cleanOldPhotos(false);
      const removed = count_of(answer, 'removed');
      if (this.mounted) set_text(c.cleanStatus, removed === null ? CLEAN_UNAVAILABLE : `已清理 ${removed} 個舊檔案`);
      return;
    }
    const answer = await this.intents.cleanOldPhotos(true);
    if (!this.mounted) return;
    const eligible = count_of(answer, 'eligible');
    if (eligible === null) {
      set_text(c.cleanStatus, CLEAN_UNAVAILABLE);
      return;
    }
    if (eligible === 0) {
      set_text(c.cleanStatus, '沒有 45 天前的舊檔案');
      return;
    }
    set_text(c.cleanStatus, `45 天前舊檔案 ${eligible} 個，再次點擊確認刪除`);
    this.cleanArmed = true;
    c.cleanButton.textContent = '確認清理';
    c.cleanButton.classList.add('is-armed');
    this.cleanTimer = this.deps.clock.setTimeout(() => this.disarm_clean(), CLEAN_ARMED_MS);
  }

  private disarm_clean(): void {
    this.cleanArmed = false;
    this.deps.clock.clearTimeout(this.cleanTimer);
    this.cleanTimer = null;
    if (this.c) {
      this.c.cleanButton.textContent = '清理舊檔案';
      this.c.cleanButton.classList.remove('is-armed');
    }
  }

  private build_sections() {
    const doc = this.doc;
    const scope = this.scope;
    const intents = this.intents;
    const sw = (text: string, testid: string, fire: (checked: boolean) => void, title?: string): SwitchControl =>
      switch_control(doc, scope, text, testid, fire, title);
    const btn = (text: string, testid: string, fire: () => void) => button_control(doc, scope, text, testid, fire);

    // Device
    const connectionDot = status_dot(doc, 'status-connection');
    const permissionDot = status_dot(doc, 'status-permission');
    const deviceSelect = select_control(doc, scope, 'device-select', [['', '未選擇裝置']],
      (value) => void intents.selectCamera(value === '' ? null : value));
    const rescan = btn('重新掃描', 'rescan-button', () => void intents.rescan());
    const reconnect = btn('開啟攝影機', 'reconnect-button', () => void intents.reconnect());
    const retryPermission = btn('重新授權', 'retry-permission-button', () => void intents.retryPermission());
    retryPermission.prepend(permissionDot.element);
    const mirror = sw('鏡像預覽', 'mirror-toggle', (c) => void intents.toggleMirror(c), '僅影響預覽,不影響儲存');
    const retain = sw('另存全畫面圖像', 'retain-original-toggle', (c) => void intents.toggleRetainOriginal(c));
    const deviceSection = section(doc, 'device-section', '裝置區', [
      h(doc, 'div', { class: 'device-row' }, [connectionDot.element, deviceSelect]),
      h(doc, 'div', { class: 'settings-actions' }, [rescan, reconnect, retryPermission]),
      mirror.label, retain.label,
    ]);

    // Save folder
    const saveDirectory = h(doc, 'p', { class: 'settings-value', testid: 'save-directory' });
    const savedFile = h(doc, 'span', { testid: 'saved-file' });
    const chooseDirectory = btn('選擇資料夾', 'choose-directory-button', () => void intents.chooseSaveDirectory());
    const openDirectory = btn('開啟資料夾', 'open-directory-button', () => void intents.openSaveDirectory());
    const cleanButton = btn('清理舊檔案', 'clean-old-files-button', () => void this.clean_old_files());
    const cleanStatus = h(doc, 'p', { class: 'settings-hint', testid: 'clean-old-files-status', attrs: { 'aria-live': 'polite' } });
    const saveSection = section(doc, 'save-section', '存儲資料夾', [
      saveDirectory, h(doc, 'p', { class: 'settings-value' }, ['最近保存：', savedFile]),
      h(doc, 'div', { class: 'settings-actions' }, [chooseDirectory, openDirectory, cleanButton]), cleanStatus,
    ]);

    // Duplicates
    const duplicateCheck = sw('啟用查重（重複票據自動攔截）', 'duplicate-check-enabled-switch',
      (c) => void intents.toggleDuplicateCheck(c));
    const radio = (value: DuplicateScope, text: string, testid: string) => {
      const input = h(doc, 'input', { testid, props: { type: 'radio', name: 'duplicate-scope', value } });
      scope.on(input, 'change', () => { if (input.checked) void intents.setDuplicateCheckScope(value); });
      return { input, label: h(doc, 'label', { class: 'radio' }, [input, text]) };
    };
    const scopeCurrent = radio('current-batch', '本批次', 'duplicate-scope-current');
    const scopeAll = radio('all-batches', '所有批次', 'duplicate-scope-all');
    const scopeHint = h(doc, 'p', { class: 'settings-hint', text: SCOPE_HINT });
    const windowSelect = select_control(doc, scope, 'duplicate-window-select',
      [['0', '今天'], ['7', '近 7 天'], ['30', '近 30 天'], ['60', '近 60 天']],
      (value) => void intents.setDuplicateCheckWindow(Number(value)));
    const windowRow = field_row(doc, '日期範圍', windowSelect);
    const duplicateSection = section(doc, 'duplicate-settings-section', '查重設定', [
      h(doc, 'p', { class: 'settings-hint', text: '辨識到重複發票時，照片照常儲存但暫停上傳，可點提示中的「仍要上傳」放行。' }),
      duplicateCheck.label,
      h(doc, 'fieldset', { class: 'radio-group' }, [h(doc, 'legend', { text: '查重範圍' }), scopeCurrent.label, scopeAll.label]),
      scopeHint, windowRow,
    ]);

    // OCR
    const ocrProvider = select_control(doc, scope, 'ocr-provider-select',
      this.providers.map((value) => [value, OcrProviderLabels[value] ?? value] as const),
      (value) => void intents.setOcrProvider(value));
    const ocrSection = section(doc, 'ocr-settings', 'OCR 引擎', [field_row(doc, '辨識引擎', ocrProvider)]);

    // Classification
    const minChars = number_control(doc, scope, 'min-chars-input', { min: 1, max: 100, step: 1 }, (value) => {
      if (Number.isFinite(value) && value >= 1) void intents.updateMinVisibleChars(value);
    });
    const autoUploadSuspect = sw('自動上傳存疑圖片', 'auto-upload-suspect-switch', (c) => void intents.toggleAutoUploadSuspect(c),
      '存疑照片（無發票號但文字數達標）拍照後自動上傳，無需逐一確認');
    const classificationSection = section(doc, 'batch-settings-section', '分類設定', [
      h(doc, 'p', {
        class: 'settings-hint',
        text: '系統依據辨識結果自動將圖片分類為「有效發票」、「存疑圖片」與「垃圾圖片」。批次請於主畫面頂部「本批次」搜尋欄選擇或建立。',
      }),
      field_row(doc, '垃圾圖片文字門檻（字數少於此值判定為垃圾）：', minChars), autoUploadSuspect.label,
    ]);

    // Stability
    const lockHint = h(doc, 'p', { class: 'settings-hint', testid: 'param-lock-hint',
      text: '自動偵測開啟中，拍攝參數已鎖定；關閉自動偵測後即可修改。' });
    const algorithm = select_control(doc, scope, 'stability-algorithm-select', [['grayscale', '灰度幀差法'], ['chroma', '色度幀差法']],
      (value) => void intents.updateStabilityAlgorithm(value).then((ok) => {
        if (!ok && this.mounted && this.lastState) algorithm.value = this.lastState.settings.stability.algorithm;
      }));
    const params = new Map<StabilityNumberKey, { input: HTMLInputElement; error: HTMLElement }>();
    const paramRows = StabilityParameterTable.map((row) => {
      const error = h(doc, 'p', { class: 'settings-error', testid: `param-error-${row.key}` });
      const input = number_control(doc, scope, `param-${row.key}`, row, (value, text) => {
        void intents.updateStabilityParam(row.key, value).then((ok) => {
          if (ok || !this.mounted || !this.lastState) return;
          input.value = String(this.lastState.settings.stability[row.key]);
          error.textContent = `無效值：${text}，已還原`;
        });
      });
      params.set(row.key, { input, error });
      return field_row(doc, `${row.label}（${row.unit}，${row.min}~${row.max}）`, input,
        [h(doc, 'p', { class: 'settings-hint', text: row.effect }), error]);
    });
    const receiptNumbers = ReceiptNumbers.map((row) => {
      const input = number_control(doc, scope, row.testid, row, (value) => {
        void intents.updateReceiptSetting(row.key, value).then((ok) => {
          if (!ok && this.mounted && this.lastState) input.value = String(this.lastState.settings[row.key]);
        });
      });
      if ('title' in row) input.title = row.title;
      return { key: row.key, input, row: field_row(doc, row.label, input) };
    });
    const resetDefaults = btn('恢復預設值', 'reset-defaults-button', () => void intents.resetStabilityDefaults());
    const stabilityGrid = h(doc, 'div', { class: 'stability-grid' }, [
      field_row(doc, '穩定偵測演算法', algorithm, [h(doc, 'p', { class: 'settings-hint',
        text: '色度幀差法將亮度與色度分離、僅比較色度通道：光照或陰影變化不會被視為不穩定；灰度幀差法為原始行為，亮度變化亦計入差異' })]),
      ...paramRows, ...receiptNumbers.map((r) => r.row),
    ]);
    const stabilitySection = section(doc, 'stability-section', '拍攝參數', [lockHint, stabilityGrid, resetDefaults]);

    // Developer
    const developerStatusSlot = h(doc, 'div', { class: 'developer-status-slot', testid: 'developer-status-slot' });
    const openLive = btn('開啟判定視窗', 'live-inspection-open', () => void intents.toggleLiveInspection(true));
    const developerActions = h(doc, 'div', { class: 'settings-actions developer-actions' }, [openLive]);
    const developerSection = section(doc, 'developer-settings-section', '開發者選項', [developerStatusSlot, developerActions]);
    const developerHost = h(doc, 'div', { class: 'developer-host', testid: 'developer-host' }, [developerSection]);

    return {
      connectionDot, permissionDot, deviceSelect, rescan, reconnect, retryPermission, mirror, retain, deviceSection,
      saveDirectory, savedFile, chooseDirectory, openDirectory, cleanButton, cleanStatus, saveSection,
      duplicateCheck, scopeCurrent, scopeAll, scopeHint, windowSelect, windowRow, duplicateSection,
      ocrProvider, ocrSection, minChars, autoUploadSuspect, classificationSection,
      lockHint, algorithm, params, receiptNumbers, resetDefaults, stabilityGrid, stabilitySection,
      developerStatusSlot, developerActions, developerSection, developerHost,
    };
  }

  private render_sections(state: AppState, caps: RuntimeCapabilities, c: NonNullable<SettingsPanel['c']>): void {
    const s = state.settings;
    this.render_devices(state, c);
    set_checked(c.mirror.input, s.mirrorPreview);
    set_checked(c.retain.input, s.retainOriginalCapture);

    set_text(c.saveDirectory, s.saveDirectory ?? '（使用預設圖片資料夾 檢單匣）');
    set_text(c.savedFile, last_saved_text(state.capture.lastResult));
    for (const button of [c.chooseDirectory, c.openDirectory, c.cleanButton]) {
      set_disabled(button, !caps.chooseDirectory, UNAVAILABLE_TITLE);
    }

    const check = s.duplicateCheck;
    const credential = s.uploadCredentialConfigured;
    set_checked(c.duplicateCheck.input, check.enabled);
    set_checked(c.scopeCurrent.input, check.scope === 'current-batch');
    set_checked(c.scopeAll.input, check.scope === 'all-batches');
    c.scopeCurrent.input.disabled = !check.enabled;
    c.scopeAll.input.disabled = !check.enabled || !credential;
    if (credential) c.scopeAll.label.removeAttribute('title');
    else c.scopeAll.label.title = SCOPE_HINT;
    show(c.scopeHint, !credential);
    write_field(c.windowSelect, String(check.windowDays));
    c.windowSelect.disabled = !check.enabled;
    show(c.windowRow, check.scope === 'all-batches');

    set_value(c.ocrProvider, this.providers.includes(s.ocrProvider) ? s.ocrProvider : 'none');
    set_disabled(c.ocrProvider, !ocr_available(caps, this.providers),
      UNAVAILABLE_TITLE);
    write_field(c.minChars, String(s.minVisibleCharsThreshold));
    const uploads = caps.uploadTransport === 'native-command';
    set_checked(c.autoUploadSuspect.input, uploads && s.autoUploadSuspect);
    c.autoUploadSuspect.input.disabled = !uploads;

    const locked = s.autoDetectEnabled;
    c.stabilityGrid.classList.toggle('is-locked', locked);
    show(c.lockHint, locked);
    write_field(c.algorithm, s.stability.algorithm);
    c.algorithm.disabled = locked;
    for (const [key, { input, error }] of c.params) {
      write_field(input, String(s.stability[key]));
      input.disabled = locked;
      set_text(error, '');
    }
    for (const { key, input } of c.receiptNumbers) {
      write_field(input, String(s[key]));
      input.disabled = locked;
    }
    c.resetDefaults.disabled = locked;
  }

  private render_devices(state: AppState, c: NonNullable<SettingsPanel['c']>): void {
    const devices = state.camera.devices;
    const signature = devices.map((d) => `${d.deviceId}:${d.label}`).join('|');
    if (signature !== this.deviceSignature) {
      this.deviceSignature = signature;
      c.deviceSelect.replaceChildren(h(this.doc, 'option', { text: '未選擇裝置', props: { value: '' } }),
        ...devices.map((d) => h(this.doc, 'option', {
          text: d.label || `攝影機 ${d.deviceId.slice(0, 8)}`, props: { value: d.deviceId },
        })));
    }
    set_value(c.deviceSelect, state.camera.selectedDeviceId ?? '');
    const permission = state.permission;
    const connection = state.camera.connection;
    render_status_dot(c.connectionDot, '連線', UiText.connection[connection], ConnectionTones[connection]);
    render_status_dot(c.permissionDot, '權限', UiText.permission[permission], PermissionTones[permission]);
    set_text(c.reconnect, connection === 'connected' ? '重新連線' : '開啟攝影機');
    const quiet = permission === 'requesting' || connection === 'connecting' || connection === 'enumerating';
    const highlight = quiet ? null
      : permission === 'denied' || permission === 'restricted' ? c.retryPermission
        : connection === 'no-device' ? c.rescan
          : connection === 'idle' || connection === 'disconnected' || connection === 'error' ? c.reconnect : null;
    for (const button of [c.rescan, c.reconnect, c.retryPermission]) button.classList.toggle('primary', button === highlight);
  }
}

function last_saved_text(result: unknown): string {
  const record = typeof result === 'object' && result !== null ? result as Record<string, unknown> : null;
  const path = record?.['absolutePath'] ?? record?.['path'];
  const name = record?.['fileName'];
  if (typeof path !== 'string' || path === '') return '（尚無）';
  const fileName = typeof name === 'string' && name !== '' ? name : file_name_of(path);
  return `${fileName} → ${path}`;
}

// The single-page interface's view: the page layout, header, top alerts, floating notice,
// duplicate alerts, start-up status, dialogs and OCR backlog line. It places the panels and
// redraws everything from the store; detection changes, which come with every sampled frame,
// are drawn at most once per animation frame and touch only the detection views.
import type { AnimationFrames } from '../camera/fresh_frame';
import { initial_capabilities, ocr_available, type RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { Clock, TimerHandle } from '../platform/clock';
import type { StorageArea } from '../platform/local_storage';
import type { AppState, BranchName } from '../state/app_state';
import type { AppStateStore } from '../state/app_state_store';
import type { BatchStatistics } from './batch_statistics';
import type { ModalDialog } from './dialogs';
import { incomplete_file_names, open_incomplete_storage_dialog } from './dialogs_incomplete';
import { open_login_dialog, type LoginIntents } from './dialogs_login';
import { open_logo_dialog } from './dialogs_logo';
import { display_text, TITLE_TEXT_LIMIT } from './display_text';
import { h, is_activation_key, set_attr, set_text, show } from './dom';
import { DetectionFrameScheduler } from './detection_frame';
import { SettingsPanel, type SettingsPanelIntents } from './settings_panel';
import { DuplicateStack, NoticeBox, TopAlerts, type AlertIntents } from './shell_alerts';
import { line_icon } from './icons';
import type { RecentFilter } from './recent_list_types';
import { find_logo, read_selected_logo_id, store_selected_logo_id } from './shell_logos';
import type { ShellPanelFactories, ShellPreviewPanel, ShellRecentList } from './shell_panels';
import { ms_until_local_midnight, project_recent, RECENT_PAGE_SIZE, recent_signature } from './shell_recent';
import { UiText } from './shell_text';
import { UpdatePanel, type UpdateActions } from './update_panel';

type Awaitable<T> = T | Promise<T>;

/** Every intent of the main controller that the shell and the panels it builds fire. */
export interface ShellIntents extends SettingsPanelIntents, AlertIntents, LoginIntents {
  retryFailedOcr(): Awaitable<unknown>;
  getBatchStatistics?(): BatchStatistics | null;
}

export interface AppShellDeps {
  root: HTMLElement;
  intents: ShellIntents;
  store: Pick<AppStateStore, 'getState' | 'subscribeBranches' | 'setNotice'>;
  clock: Clock;
  frames: AnimationFrames;
  storage: StorageArea | null;
  supportedOcrProviders?: readonly string[];
  panels?: ShellPanelFactories;
}

export const STARTUP_FAILED_TEXT = '初始化未完成，請查看日誌或使用下方復原操作。';
export const LOADING_PLACEHOLDER = '正在載入應用程式…';
export const MOUNT_FAILED_TEXT = '應用程式無法初始化，請使用終端機 --logs 查看日誌。';
export const UNAVAILABLE_TITLE = '此環境目前無法使用此功能';
/** The header's login button shows at most this much of the profile's name. */
const LOGIN_NAME_LIMIT = 32;
const OCR_RETRY_DISABLED_TITLE = '請先啟用文字辨識並選擇可用引擎';
const NO_LOG_WINDOW_TITLE = '此環境不支援日誌視窗';
const RuntimeHints = {
  desktop: '部分功能目前無法使用，請查看通知或重新查詢。照片仍可保留於原儲存位置。',
  browser: '瀏覽器模式可拍照、儲存與預覽照片；資料夾操作、文字辨識與雲端上傳需使用桌面應用程式。',
  unverified: '尚未確認應用程式可用功能',
} as const;
const GEAR = [
  'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
  'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3a1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5a1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8a1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1a1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5a1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z',
];

/**
 * Shows the failure of a start that never mounted the view. The page's loading placeholder is
 * replaced too: it would otherwise keep saying that the application is loading.
 */
export function show_mount_failure(root: Element): void {
  const text = (root.textContent ?? '').trim();
  if (text !== '' && text !== LOADING_PLACEHOLDER && !text.endsWith(LOADING_PLACEHOLDER)) return;
  root.classList.remove('app-shell');
  root.textContent = MOUNT_FAILED_TEXT;
}

interface Mounted {
  layoutMain: HTMLElement;
  layoutSide: HTMLElement;
  mainFieldset: HTMLFieldSetElement;
  sideFieldset: HTMLFieldSetElement;
  header: HTMLElement;
  logoImage: HTMLImageElement;
  settingsToggle: HTMLButtonElement;
  loginButton: HTMLButtonElement;
  topAlerts: TopAlerts;
  notice: NoticeBox;
  duplicates: DuplicateStack;
  startupCard: HTMLElement;
  startupLine: HTMLElement;
  logButton: HTMLButtonElement;
  backlog: HTMLElement;
  backlogCounts: { pending: HTMLElement; running: HTMLElement; failed: HTMLElement };
  retryOcr: HTMLButtonElement;
  settings: SettingsPanel;
  settingsElement: HTMLDetailsElement;
  preview: ShellPreviewPanel | null;
  recent: ShellRecentList | null;
  updatePanel: UpdatePanel | null;
  unsubscribe: () => void;
}

export class AppShell {
  private readonly doc: Document;
  private stageLabel = '準備應用程式';
  private diagnosticsAction: (() => Promise<unknown>) | null = null;
  private diagnosticsRunning = false;
  private m: Mounted | null = null;
  private state: AppState;
  private capabilities: RuntimeCapabilities = initial_capabilities(false);
  private providers: string[];
  private updates: UpdateActions | null = null;
  private viewGeneration = 0;
  private readonly detectionFrames: DetectionFrameScheduler;
  private midnightTimer: TimerHandle | null = null;
  private recentFilter: RecentFilter = 'none';
  private recentLimit = RECENT_PAGE_SIZE;
  private recentSignature: string | null = null;
  private recentRecords: unknown[] | null = null;
  private credentialPrompted = false;
  private incompletePrompted = false;
  private loginDialog: ModalDialog | null = null;
  private logoDialog: ModalDialog | null = null;

  constructor(private readonly deps: AppShellDeps) {
    this.doc = deps.root.ownerDocument;
    this.state = deps.store.getState();
    this.providers = deps.supportedOcrProviders && deps.supportedOcrProviders.length > 0 ? [...deps.supportedOcrProviders] : ['none'];
    this.detectionFrames = new DetectionFrameScheduler(deps.frames, () => {
      if (this.m) this.draw_detection(this.m, this.state);
    });
  }

  get mounted(): boolean {
    return this.m !== null;
  }

  setAppUpdates(controller: UpdateActions | null): void {
    this.updates = controller;
  }

  setDiagnosticsAction(action: (() => Promise<unknown>) | null): void {
    this.diagnosticsAction = action;
  }

  setStartupStage(label: string): void {
    this.stageLabel = label || '準備應用程式';
    if (this.m) this.render_startup_line(this.m);
  }

  setSupportedOcrProviders(list: readonly string[]): void {
    this.providers = list.length > 0 ? [...list] : ['none'];
    this.m?.settings.setSupportedOcrProviders(this.providers);
    if (this.m) this.render(this.state);
  }

  setRuntimeCapabilities(capabilities: RuntimeCapabilities): void {
    this.capabilities = { ...capabilities };
    this.recentSignature = null;
    if (this.m) this.render(this.state);
  }

  getRecentFilter(): RecentFilter {
    return this.recentFilter;
  }

  setRecentFilter(filter: RecentFilter): void {
    this.recentFilter = filter;
    if (this.m) this.render_recent(this.m, this.state);
  }

  toggleRecentFilter(filter: RecentFilter): void {
    this.setRecentFilter(this.recentFilter === filter ? 'none' : filter);
  }

  mount(): void {
    if (this.m) this.unmount();
    this.viewGeneration += 1;
    const root = this.deps.root;
    root.replaceChildren();
    root.classList.add('app-shell');
    try {
      this.m = this.build();
    } catch (error) {
      root.replaceChildren();
      throw error;
    }
    this.state = this.deps.store.getState();
    this.render(this.state);
    this.arm_midnight(this.viewGeneration);
  }

  unmount(): void {
    const m = this.m;
    if (!m) return;
    this.m = null;
    this.viewGeneration += 1;
    this.detectionFrames.cancel();
    this.deps.clock.clearTimeout(this.midnightTimer);
    this.midnightTimer = null;
    m.unsubscribe();
    this.loginDialog?.close();
    this.logoDialog?.close();
    m.updatePanel?.dispose();
    m.settings.dispose();
    m.recent?.dispose();
    m.preview?.dispose();
    m.notice.dispose();
    this.deps.root.replaceChildren();
    this.deps.root.classList.remove('app-shell');
    this.recentSignature = null;
  }

  /** Full redraw. */
  render(state: AppState): void {
    this.state = state;
    const m = this.m;
    if (!m) return;
    const caps = this.capabilities;
    const status = state.startup.status;
    const ready = status === 'ready';
    const failed = status === 'failed';

    this.render_startup_line(m);
    const credentialFailure = failed && (state.startup.errorCode ?? '').startsWith('CREDENTIAL_');
    const recovery = credentialFailure && caps.verified && caps.isDesktop && caps.uploadTransport === 'native-command';
    show(m.topAlerts.credentialPanel, recovery);
    if (recovery && !this.credentialPrompted) {
      this.credentialPrompted = true;
      if (!this.loginDialog) this.toggle_login_dialog();
    }

    for (const fieldset of [m.mainFieldset, m.sideFieldset]) {
      fieldset.disabled = !ready;
      set_attr(fieldset, 'inert', ready ? null : '');
    }
    set_attr(m.header, 'inert', ready ? null : '');
    show(m.startupCard, !ready);

    const incomplete = state.startup.recovery?.incomplete ?? 0;
    if (ready && incomplete > 0 && !this.incompletePrompted) {
      this.incompletePrompted = true;
      const names = incomplete_file_names(state.startup.issues ?? []);
      if (names.length > 0) open_incomplete_storage_dialog(this.doc, names);
    }

    m.layoutSide.classList.toggle('is-live-mode', state.settings.liveInspectionEnabled);
    m.layoutSide.classList.toggle('is-startup-failed', failed);
    this.place_developer_section(m, failed);
    this.render_backlog(m, state);

    m.preview?.renderStatus(state);
    this.render_recent(m, state);
    m.settings.render(state, caps);
    this.draw_detection(m, state);
    m.notice.render(state.notice);
    m.duplicates.render(state);
    this.render_login_status(m, state);
    this.render_gating(m);
  }

  private build(): Mounted {
    const doc = this.doc;
    const root = this.deps.root;
    const intents = this.deps.intents;
    const panels = this.deps.panels ?? {};

    const mainFieldset = h(doc, 'fieldset', { class: 'layout-fieldset startup-controls', testid: 'startup-controls' });
    const sideFieldset = h(doc, 'fieldset', { class: 'layout-fieldset side-startup-controls', testid: 'side-startup-controls' });
    const layoutMain = h(doc, 'div', { class: 'layout-main' }, [mainFieldset]);
    const logoImage = h(doc, 'img', { class: 'app-logo-image', attrs: { alt: '', width: 48, height: 48 } });
    const logo = h(doc, 'div', {
      class: 'app-logo', testid: 'app-logo', attrs: { role: 'button', tabindex: 0, title: '點擊挑選 Kestrova Logo 方案' },
    }, [logoImage]);
    logo.addEventListener('click', () => this.toggle_logo_dialog());
    logo.addEventListener('keydown', (event) => {
      if (!is_activation_key(event)) return;
      event.preventDefault();
      this.toggle_logo_dialog();
    });
    const settingsToggle = h(doc, 'button', {
      class: 'settings-toggle-button', testid: 'settings-toggle', attrs: { title: '設定', 'aria-label': '設定', 'aria-pressed': 'false' },
      props: { type: 'button' },
    }, [line_icon(doc, 'settings', GEAR, 18)]);
    const loginButton = h(doc, 'button', {
      class: 'login-status-button', testid: 'login-status', attrs: { title: '點擊管理登入狀態', dir: 'auto' }, props: { type: 'button' },
    });
    loginButton.addEventListener('click', () => this.toggle_login_dialog());
    const batchBar = h(doc, 'div', { class: 'app-header-batch' });
    const header = h(doc, 'header', { class: 'app-header' }, [
      logo,
      h(doc, 'div', { class: 'app-title' }, [h(doc, 'h1', { text: UiText.appTitle }), h(doc, 'p', { class: 'app-subtitle', text: UiText.subtitle })]),
      batchBar,
      h(doc, 'div', { class: 'app-header-actions' }, [settingsToggle, loginButton]),
    ]);
    const layoutSide = h(doc, 'div', { class: 'layout-side' }, [header, sideFieldset]);
    const topAlerts = new TopAlerts(doc, () => this.toggle_login_dialog(), () => this.m && this.render_gating(this.m));
    const notice = new NoticeBox(doc, this.deps.frames, intents, () => this.deps.store.setNotice(null));
    const duplicates = new DuplicateStack(doc, intents);
    root.append(topAlerts.element, h(doc, 'div', { class: 'layout' }, [layoutMain, layoutSide]), notice.section, duplicates.element);

    const startupLine = h(doc, 'p', { class: 'startup-stage', testid: 'startup-stage', attrs: { role: 'status' } });
    const startupCard = h(doc, 'div', { class: 'startup-status card', testid: 'diagnostics-controls' }, [startupLine]);
    const logButton = h(doc, 'button', { class: 'button', testid: 'open-logs', text: '開啟日誌視窗', props: { type: 'button' } });
    logButton.addEventListener('click', () => void this.run_diagnostics_action());
    if (!this.diagnosticsAction) {
      logButton.disabled = true;
      logButton.title = NO_LOG_WINDOW_TITLE;
    }

    const backlogCounts = { pending: h(doc, 'span'), running: h(doc, 'span'), failed: h(doc, 'span') };
    const retryOcr = h(doc, 'button', { class: 'button', testid: 'retry-failed-ocr', text: '重試失敗辨識', props: { type: 'button' } });
    retryOcr.addEventListener('click', () => { if (!retryOcr.disabled) void intents.retryFailedOcr(); });
    const backlog = h(doc, 'div', { class: 'card ocr-backlog-inline', testid: 'ocr-backlog', hidden: true }, [
      h(doc, 'span', { class: 'ocr-backlog-counts', attrs: { role: 'status' } },
        [backlogCounts.pending, backlogCounts.running, backlogCounts.failed]),
      retryOcr,
    ]);

    const preview = panels.createPreview ? panels.createPreview(mainFieldset) : null;
    const settings = new SettingsPanel({ doc, intents, clock: this.deps.clock });
    settings.setSupportedOcrProviders(this.providers);
    settings.mountControls(preview ? preview.sectionElement() : mainFieldset, layoutSide);
    const recent = panels.createRecentList && panels.displayCategory && panels.batchStatistics
      ? panels.createRecentList({
        toggleFilter: (filter) => this.toggleRecentFilter(filter),
        clearFilter: () => this.setRecentFilter('none'),
        loadMore: () => {
          this.recentLimit += RECENT_PAGE_SIZE;
          if (this.m) this.render_recent(this.m, this.state);
        },
      })
      : null;
    if (recent) {
      recent.mountHeader(batchBar);
      recent.mountList(sideFieldset, preview);
    }
    const settingsElement = settings.mountAdvanced(recent?.recentSection() ?? sideFieldset);
    recent?.observeLayout?.(root, settingsElement);
    const updatePanel = this.updates && settings.settingsBody
      ? new UpdatePanel(doc, this.updates, settings.settingsBody, topAlerts.element, () => this.m && this.render_gating(this.m))
      : null;
    settings.developerStatusSlot?.appendChild(startupCard);
    settings.developerActions?.appendChild(logButton);
    settings.ocrSection?.appendChild(backlog);
    settingsToggle.addEventListener('click', () => { settingsElement.open = !settingsElement.open; });
    settingsElement.addEventListener('toggle', () => {
      if (!this.m) return;
      this.m.settingsToggle.setAttribute('aria-pressed', String(settingsElement.open));
      this.place_developer_section(this.m, this.state.startup.status === 'failed');
    });

    const generation = this.viewGeneration;
    const branches = Object.keys(this.state) as BranchName[];
    const unsubscribe = this.deps.store.subscribeBranches(branches, (changed) => {
      if (generation === this.viewGeneration) this.on_change(changed);
    });
    this.render_logo(logoImage);
    return {
      layoutMain, layoutSide, mainFieldset, sideFieldset, header, logoImage, settingsToggle, loginButton, topAlerts, notice,
      duplicates, startupCard, startupLine, logButton, backlog, backlogCounts, retryOcr, settings, settingsElement, preview,
      recent, updatePanel, unsubscribe,
    };
  }

  private on_change(changed: Partial<AppState>): void {
    const keys = Object.keys(changed) as BranchName[];
    const previous = this.state;
    const next = { ...previous, ...changed } as AppState;
    const highlight = changed.duplicateHighlight;
    if (highlight && highlight.nonce !== previous.duplicateHighlight?.nonce) this.recentFilter = 'batch';
    const detectionOnly = keys.every((key) => key === 'detection' || key === 'receiptDetection') &&
      next.detection.enabled === previous.detection.enabled;
    if (detectionOnly) {
      this.state = next;
      this.detectionFrames.request();
      return;
    }
    this.render(next);
  }

  private draw_detection(m: Mounted, state: AppState): void {
    m.preview?.renderDetection(state);
    m.settings.renderDetection(state);
  }

  private render_startup_line(m: Mounted): void {
    const status = this.state.startup.status;
    show(m.startupLine, status !== 'ready');
    if (status === 'failed') set_text(m.startupLine, STARTUP_FAILED_TEXT);
    else if (status !== 'ready') set_text(m.startupLine, `${this.stageLabel}…`);
    m.startupLine.dataset['state'] = status;
  }

  private place_developer_section(m: Mounted, failed: boolean): void {
    const section = m.settings.developerSection;
    const host = m.settings.developerHost;
    if (!section || !host) return;
    if (failed) {
      if (section.parentElement !== m.layoutSide) m.layoutSide.appendChild(section);
      show(section, true);
    } else {
      if (section.parentElement !== host) host.appendChild(section);
      show(section, m.settingsElement.open);
    }
  }

  private render_backlog(m: Mounted, state: AppState): void {
    const { pending, running, failed } = state.ocrBacklog;
    show(m.backlog, pending + running + failed > 0);
    set_text(m.backlogCounts.pending, `待辨識 ${pending}`);
    set_text(m.backlogCounts.running, `辨識中 ${running}`);
    set_text(m.backlogCounts.failed, `失敗 ${failed}`);
    m.backlogCounts.running.classList.toggle('is-empty', running === 0);
    m.backlogCounts.failed.classList.toggle('is-empty', failed === 0);
    show(m.retryOcr, failed > 0);
    const s = state.settings;
    const blocked = !s.receiptOcrEnabled || s.ocrProvider === 'none' || !ocr_available(this.capabilities, this.providers);
    m.retryOcr.disabled = blocked;
    set_attr(m.retryOcr, 'title', blocked ? OCR_RETRY_DISABLED_TITLE : null);
  }

  private render_recent(m: Mounted, state: AppState): void {
    const panels = this.deps.panels;
    if (!m.recent || !panels?.displayCategory || !panels.batchStatistics) return;
    const now = this.deps.clock.now();
    const loggedIn = state.auth.status === 'logged-in';
    const projection = project_recent({
      state, filter: this.recentFilter, limit: this.recentLimit, now,
      canUpload: this.capabilities.uploadTransport === 'native-command', canReveal: this.capabilities.revealFile, loggedIn,
      counting: { displayCategory: panels.displayCategory, batchStatistics: panels.batchStatistics },
      controllerStatistics: this.deps.intents.getBatchStatistics?.() ?? null,
    });
    this.recentLimit = projection.limit;
    const signature = recent_signature(state, { filter: this.recentFilter, limit: this.recentLimit, now, loggedIn });
    if (signature === this.recentSignature && state.recentPhotos === this.recentRecords) return;
    this.recentSignature = signature;
    this.recentRecords = state.recentPhotos;
    m.recent.renderHeader(projection.header);
    m.recent.renderPhotos(projection.list);
  }

  private render_login_status(m: Mounted, state: AppState): void {
    const name = state.auth.displayName;
    const loggedIn = state.auth.status === 'logged-in' && name !== null && name !== '';
    set_text(m.loginButton, loggedIn ? display_text(name, LOGIN_NAME_LIMIT) : '未登錄');
    m.loginButton.classList.toggle('is-logged-in', loggedIn);
    m.loginButton.title = loggedIn ? `已登入：${display_text(name, TITLE_TEXT_LIMIT)}` : '點擊登入';
  }

  private render_gating(m: Mounted): void {
    const caps = this.capabilities;
    for (const button of this.deps.root.querySelectorAll<HTMLButtonElement>('[data-testid="reveal-photo-button"]')) {
      button.disabled = !caps.revealFile;
      set_attr(button, 'title', caps.revealFile ? null : UNAVAILABLE_TITLE);
    }
    const everything = caps.verified && caps.isDesktop && caps.uploadTransport === 'native-command' &&
      ocr_available(caps, this.providers) && caps.chooseDirectory && caps.revealFile;
    m.topAlerts.renderHint(everything ? null
      : !caps.verified ? RuntimeHints.unverified : caps.isDesktop ? RuntimeHints.desktop : RuntimeHints.browser);
    m.topAlerts.renderArea(m.updatePanel?.hasNotice() ?? false);
  }

  private toggle_login_dialog(): void {
    if (this.loginDialog) {
      this.loginDialog.close();
      return;
    }
    const state = this.state;
    const loggedIn = state.auth.status === 'logged-in';
    const credentialFailure = state.startup.status === 'failed' && (state.startup.errorCode ?? '').startsWith('CREDENTIAL_');
    this.loginDialog = open_login_dialog(this.doc, this.deps.intents, {
      loggedIn, displayName: state.auth.displayName,
      offerLogout: state.settings.uploadCredentialConfigured || credentialFailure,
    }, () => { this.loginDialog = null; });
  }

  private toggle_logo_dialog(): void {
    if (this.logoDialog) {
      this.logoDialog.close();
      return;
    }
    const current = read_selected_logo_id(this.deps.storage);
    this.logoDialog = open_logo_dialog(this.doc, current, (id) => {
      store_selected_logo_id(this.deps.storage, id);
      if (this.m) this.render_logo(this.m.logoImage, id);
    }, () => { this.logoDialog = null; });
  }

  private render_logo(image: HTMLImageElement, id = read_selected_logo_id(this.deps.storage)): void {
    const logo = find_logo(id);
    image.src = logo.image;
    image.alt = logo.name;
    const favicon = this.doc.getElementById('app-favicon');
    if (favicon) favicon.setAttribute('href', logo.image);
  }

  private async run_diagnostics_action(): Promise<void> {
    const action = this.diagnosticsAction;
    const m = this.m;
    if (!action || !m || this.diagnosticsRunning) return;
    this.diagnosticsRunning = true;
    m.logButton.disabled = true;
    try {
      await action();
    } catch {
      // the action reports its own failure as a notice
    } finally {
      this.diagnosticsRunning = false;
      if (this.m === m) m.logButton.disabled = this.diagnosticsAction === null;
    }
  }

  private arm_midnight(generation: number): void {
    this.deps.clock.clearTimeout(this.midnightTimer);
    this.midnightTimer = this.deps.clock.setTimeout(() => {
      this.midnightTimer = null;
      if (generation !== this.viewGeneration || !this.m) return;
      this.recentSignature = null;
      this.render_recent(this.m, this.state);
      this.render_gating(this.m);
      this.arm_midnight(generation);
    }, ms_until_local_midnight(this.deps.clock.now()));
  }
}

// Shows the update state in the settings area and as a banner among the top alerts; both
// action buttons download first and then ask before installing.
import { ModalDialog, dialog_button } from './dialogs';
import { h, set_attr, set_text, show } from './dom';
import type { UpdateState } from '../update/update_controller';

/** What the panel needs of the update controller. */
export interface UpdateActions {
  subscribe(listener: (state: UpdateState) => void): () => void;
  check(manual?: boolean): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

const BUSY_PHASES = new Set(['initializing', 'checking', 'downloading', 'installing']);

export class UpdatePanel {
  private readonly section: HTMLElement;
  private readonly banner: HTMLElement;
  private readonly versionLine: HTMLElement;
  private readonly statusLine: HTMLElement;
  private readonly progress: HTMLProgressElement;
  private readonly notes: HTMLPreElement;
  private readonly checkButton: HTMLButtonElement;
  private readonly actionButtons: HTMLButtonElement[];
  private readonly bannerText: HTMLElement;
  private readonly unsubscribe: () => void;
  private state: UpdateState | null = null;
  private dialog: ModalDialog | null = null;
  private disposed = false;

  constructor(
    private readonly doc: Document,
    private readonly controller: UpdateActions,
    settingsHost: HTMLElement,
    alertsHost: HTMLElement,
    private readonly onBannerChange: () => void,
  ) {
    const action = () => this.make_action_button();
    this.versionLine = h(doc, 'p', { class: 'app-update-version' });
    this.statusLine = h(doc, 'p', { class: 'app-update-status', attrs: { 'aria-live': 'polite' } });
    this.progress = h(doc, 'progress', { class: 'app-update-progress', attrs: { 'aria-label': '更新下載進度' }, hidden: true });
    this.notes = h(doc, 'pre', { class: 'app-update-notes', testid: 'update-notes', hidden: true });
    this.checkButton = h(doc, 'button', { class: 'button', testid: 'check-app-update', text: '檢查更新', props: { type: 'button' } });
    this.checkButton.addEventListener('click', () => { if (!this.checkButton.disabled) void this.controller.check(true); });
    const sectionAction = action();
    const bannerAction = action();
    this.actionButtons = [sectionAction, bannerAction];
    this.section = h(doc, 'section', { class: 'settings-section app-update-section', testid: 'app-updates' }, [
      h(doc, 'h3', { text: '應用程式更新' }), this.versionLine, this.statusLine, this.progress, this.notes,
      h(doc, 'div', { class: 'settings-actions' }, [this.checkButton, sectionAction]),
    ]);
    this.bannerText = h(doc, 'span', { class: 'top-alert-text' });
    const dismiss = dialog_button(doc, '稍後更新', () => this.controller.dismiss(), { testid: 'dismiss-app-update' });
    this.banner = h(doc, 'div', {
      class: 'top-alert top-alert-info app-update-banner', testid: 'app-update-banner', attrs: { role: 'status' }, hidden: true,
    }, [this.bannerText, h(doc, 'div', { class: 'top-alert-actions' }, [bannerAction, dismiss])]);
    settingsHost.appendChild(this.section);
    alertsHost.appendChild(this.banner);
    this.unsubscribe = controller.subscribe((state) => this.render(state));
  }

  hasNotice(): boolean {
    return !this.banner.hidden;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.unsubscribe();
    this.dialog?.close();
    this.section.remove();
    this.banner.remove();
  }

  private make_action_button(): HTMLButtonElement {
    const button = h(this.doc, 'button', { class: 'button primary', testid: 'app-update-action', props: { type: 'button' } });
    button.addEventListener('click', () => {
      if (button.disabled || this.disposed) return;
      if (this.state?.downloaded) this.confirm_install();
      else void this.controller.download();
    });
    return button;
  }

  private confirm_install(): void {
    if (this.dialog?.isOpen || !this.state) return;
    const doc = this.doc;
    const version = this.state.version ?? '';
    const later = dialog_button(doc, '稍後', () => this.dialog?.close());
    const confirm = dialog_button(doc, '確認安裝', () => {
      this.dialog?.close();
      void this.controller.install();
    }, { testid: 'confirm-app-update-install', primary: true });
    this.dialog = new ModalDialog(doc, { label: '確認安裝更新', class: 'app-update-dialog', onClose: () => { this.dialog = null; } }, [
      h(doc, 'h2', { text: '安裝並重新啟動？' }),
      h(doc, 'p', { text: `即將安裝 ${version}。應用程式會關閉，系統可能顯示安裝確認。已保存的照片與設定會保留。` }),
      h(doc, 'pre', { class: 'app-update-notes', text: this.state.notes || '此版本未提供更新說明。' }),
      h(doc, 'div', { class: 'modal-actions' }, [later, confirm]),
    ]);
    later.focus();
  }

  private render(state: UpdateState): void {
    if (this.disposed) return;
    this.state = state;
    const busy = BUSY_PHASES.has(state.phase);
    set_text(this.versionLine, state.currentVersion ? `目前版本 ${state.currentVersion}` : '應用程式版本');
    let status = state.message;
    const downloading = state.phase === 'downloading';
    if (downloading && state.total !== null && state.total > 0) {
      const part = Math.min(state.received, state.total);
      this.progress.max = state.total;
      this.progress.value = part;
      status += ` ${Math.floor(Math.min(1, state.received / state.total) * 100)}%`;
    } else {
      this.progress.removeAttribute('value');
    }
    show(this.progress, downloading);
    set_text(this.statusLine, status);
    this.checkButton.disabled = busy || state.phase === 'unavailable' || state.downloaded;
    set_text(this.notes, state.notes);
    show(this.notes, state.notes !== '');
    for (const button of this.actionButtons) {
      show(button, state.version !== null && !busy);
      button.disabled = state.phase === 'waiting';
      set_text(button, state.downloaded ? '安裝並重新啟動' : '下載更新');
    }
    show(this.banner, state.version !== null && !state.dismissed);
    set_text(this.bannerText, `新版本 ${state.version ?? ''}：${status}`);
    set_attr(this.banner, 'data-phase', state.phase);
    this.onBannerChange();
  }
}

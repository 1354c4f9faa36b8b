// The shell's messages outside the layout: the top alerts (credential recovery, runtime hint,
// the update banner's host), the floating notice box and the stack of duplicate alerts.
import type { AnimationFrames } from '../camera/fresh_frame';
import type { AppState, DuplicateAlert } from '../state/app_state';
import type { Notice } from '../state/notice';
import { dialog_button } from './dialogs';
import { display_text, field_text, isolated } from './display_text';
import { h, keep_children, set_class, set_text, show } from './dom';
import { icon } from './icons';

type Awaitable<T> = T | Promise<T>;

/** The main controller's intents that the notice box and the duplicate stack fire. */
export interface AlertIntents {
  runNoticeAction(actionId: string): void;
  resumePausedUploads(): Awaitable<unknown>;
  dismissUploadPauseAlert(): Awaitable<unknown>;
  dismissAllDuplicateAlerts(): Awaitable<unknown>;
  releaseDuplicateUpload(receiptPath: string): Awaitable<unknown>;
  dismissDuplicateAlert(id: string): Awaitable<unknown>;
}

export const RecoveryPanelText = '舊版上傳憑證移轉尚未完成，請重新登入或清除憑證後重試。照片與其他設定會保留。';

export class TopAlerts {
  readonly element: HTMLElement;
  readonly credentialPanel: HTMLElement;
  readonly runtimeHint: HTMLElement;
  private readonly hintText: HTMLElement;
  private hintDismissed = false;

  constructor(doc: Document, relogin: () => void, private readonly onHintDismissed: () => void) {
    this.credentialPanel = h(doc, 'div', {
      class: 'top-alert top-alert-warn', testid: 'credential-recovery-panel', attrs: { role: 'alert' }, hidden: true,
    }, [icon(doc, 'warning'), h(doc, 'span', { class: 'top-alert-text', text: RecoveryPanelText }),
      dialog_button(doc, '重新登入', relogin, { testid: 'credential-relogin' })]);
    this.hintText = h(doc, 'span', { class: 'top-alert-text' });
    const close = dialog_button(doc, '', () => {
      this.hintDismissed = true;
      show(this.runtimeHint, false);
      this.onHintDismissed();
    }, { testid: 'runtime-hint-dismiss', class: 'icon-button' });
    close.title = '關閉提示';
    close.setAttribute('aria-label', '關閉提示');
    close.appendChild(icon(doc, 'x'));
    this.runtimeHint = h(doc, 'div', {
      class: 'top-alert top-alert-info', testid: 'runtime-capability-hint', attrs: { role: 'status' }, hidden: true,
    }, [icon(doc, 'info'), this.hintText, close]);
    this.element = h(doc, 'div', { class: 'top-alerts', hidden: true }, [this.credentialPanel, this.runtimeHint]);
  }

  get isHintDismissed(): boolean {
    return this.hintDismissed;
  }

  renderHint(text: string | null): void {
    const shown = text !== null && !this.hintDismissed;
    if (text !== null) set_text(this.hintText, text);
    show(this.runtimeHint, shown);
  }

  /** The area shows only while one of its alerts does. */
  renderArea(updateBannerShown: boolean): void {
    show(this.element, !this.credentialPanel.hidden || !this.runtimeHint.hidden || updateBannerShown);
  }
}

/** Characters of a notice message shown at most (a service's message can be any length). */
export const NOTICE_TEXT_LIMIT = 600;

/**
 * The floating notice. Its nodes stay while the notice's content does: a redraw during
 * processing comes many times a second, and rebuilt buttons would lose the focus and a click
 * pressed on one node and released on its successor.
 */
export class NoticeBox {
  readonly section: HTMLElement;
  readonly box: HTMLElement;
  private readonly message: HTMLElement;
  private readonly actions: HTMLElement;
  private readonly closeButton: HTMLButtonElement;
  private actionsKey: string | null = null;
  private shownId: number | null = null;
  private frame: unknown = null;

  constructor(private readonly doc: Document, private readonly frames: AnimationFrames,
    private readonly intents: AlertIntents, private readonly clear: () => void) {
    this.message = h(doc, 'p', { class: 'notice-message', attrs: { dir: 'auto' } });
    this.closeButton = dialog_button(doc, '關閉', () => this.clear(), { class: 'notice-close' });
    this.actions = h(doc, 'div', { class: 'notice-actions' }, [this.closeButton]);
    this.box = h(doc, 'div', { class: 'notice', testid: 'notice-box' });
    this.section = h(doc, 'section', { class: 'notice-floating', testid: 'notice-section' }, [
      h(doc, 'h2', { class: 'visually-hidden', text: '提示區' }), this.box,
    ]);
  }

  render(notice: Notice | null): void {
    if (!notice) {
      this.box.classList.remove('show');
      this.cancel_frame();
      this.shownId = null;
      return;
    }
    const doc = this.doc;
    set_class(this.box, `notice ${notice.level}${this.shownId !== null ? ' show' : ''}`);
    set_text(this.message, display_text(notice.message, NOTICE_TEXT_LIMIT));
    const actionsKey = JSON.stringify(notice.actions.map((action) => [action.actionId, action.label]));
    if (actionsKey !== this.actionsKey) {
      this.actionsKey = actionsKey;
      keep_children(this.actions, [
        ...notice.actions.map((action) => dialog_button(doc, action.label,
          () => this.intents.runNoticeAction(action.actionId), { class: 'notice-action' })),
        this.closeButton,
      ]);
    }
    if (this.box.firstChild !== this.message) this.box.replaceChildren(this.message, this.actions);
    if (this.shownId === null) {
      this.cancel_frame();
      this.frame = this.frames.request(() => {
        this.frame = null;
        this.box.classList.add('show');
      });
    }
    this.shownId = notice.id;
  }

  dispose(): void {
    this.cancel_frame();
  }

  private cancel_frame(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
  }
}

/** One part of the duplicate stack, kept while the text it was built from stays. */
interface StackPart {
  key: string;
  element: HTMLElement;
}

/** The duplicate stack: each alert's node stays while that alert does, as the notice box's do. */
export class DuplicateStack {
  readonly element: HTMLElement;
  private readonly content: HTMLElement;
  private parts = new Map<string, StackPart>();

  constructor(private readonly doc: Document, private readonly intents: AlertIntents) {
    this.content = h(doc, 'div', { class: 'duplicate-alert-list' });
    this.element = h(doc, 'section', { class: 'duplicate-alert-stack', testid: 'duplicate-alert-stack', hidden: true }, [
      h(doc, 'h2', { class: 'visually-hidden', text: '重複提示' }), this.content,
    ]);
  }

  render(state: Pick<AppState, 'duplicateAlerts' | 'uploadPauseAlert' | 'auth'>): void {
    const alerts = state.duplicateAlerts;
    const paused = state.uploadPauseAlert;
    const hasPause = paused !== null && paused > 0;
    show(this.element, alerts.length > 0 || hasPause);
    const next = new Map<string, StackPart>();
    const take = (id: string, content: unknown, build: () => HTMLElement): HTMLElement => {
      const key = JSON.stringify(content);
      const kept = this.parts.get(id);
      const part = kept && kept.key === key ? kept : { key, element: build() };
      next.set(id, part);
      return part.element;
    };
    const children: HTMLElement[] = [];
    if (hasPause) {
      const loggedIn = state.auth.status === 'logged-in';
      children.push(take('pause', [paused, loggedIn], () => this.pause_item(paused, loggedIn)));
    }
    if (alerts.length >= 2) children.push(take('header', alerts.length, () => this.header(alerts.length)));
    for (const alert of alerts) children.push(take(`alert:${alert.id}`, alert, () => this.alert_item(alert)));
    this.parts = next;
    keep_children(this.content, children);
  }

  private pause_item(paused: number, loggedIn: boolean): HTMLElement {
    const doc = this.doc;
    return h(doc, 'div', { class: 'duplicate-alert upload-pause-alert', testid: 'upload-pause-alert' }, [
      icon(doc, 'pause'),
      h(doc, 'div', { class: 'duplicate-alert-body' }, [
        h(doc, 'strong', { text: '帳號已登出' }), h(doc, 'p', { text: `帳號登出時，${paused} 張票據已暫停上傳。` }),
      ]),
      h(doc, 'div', { class: 'duplicate-alert-actions' }, [
        loggedIn
          ? dialog_button(doc, '仍要上傳', () => void this.intents.resumePausedUploads(), { testid: 'upload-pause-resume' })
          : null,
        dialog_button(doc, '忽略', () => void this.intents.dismissUploadPauseAlert(), { testid: 'upload-pause-dismiss' }),
      ]),
    ]);
  }

  private header(count: number): HTMLElement {
    const doc = this.doc;
    return h(doc, 'div', { class: 'duplicate-alert-header' }, [
      h(doc, 'span', { text: `重複提示（${count}）` }),
      dialog_button(doc, '關閉全部', () => void this.intents.dismissAllDuplicateAlerts(), { testid: 'duplicate-alert-dismiss-all' }),
    ]);
  }

  private alert_item(alert: DuplicateAlert): HTMLElement {
    const doc = this.doc;
    const reason = alert.kind === 'remote'
      ? ['該票據已在 ', isolated(doc, alert.matchedBatchNo ?? ''), ' 批次中存在（票號 ', isolated(doc, alert.invoiceNumber), '）']
      : ['與本批次 ', isolated(doc, alert.matchedFileName ?? ''), ' 重複（票號 ', isolated(doc, alert.invoiceNumber), '）'];
    return h(doc, 'div', { class: 'duplicate-alert', testid: 'duplicate-alert-item' }, [
      icon(doc, 'warning'),
      h(doc, 'div', { class: 'duplicate-alert-body' }, [
        field_text(doc, 'strong', alert.fileName, { class: 'duplicate-alert-file' }), h(doc, 'p', {}, reason),
      ]),
      h(doc, 'div', { class: 'duplicate-alert-actions' }, [
        dialog_button(doc, '仍要上傳', () => void this.intents.releaseDuplicateUpload(alert.receiptPath),
          { testid: 'duplicate-alert-upload-anyway' }),
        dialog_button(doc, '關閉', () => void this.intents.dismissDuplicateAlert(alert.id), { testid: 'duplicate-alert-dismiss' }),
      ]),
    ]);
  }
}

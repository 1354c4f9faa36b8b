// The login dialog. The API key typed here goes only to the login intent (which stores it in
// the system's credential store): the field is emptied the moment the key is handed over and
// the key is kept in no state, log or page storage.
import { ModalDialog, dialog_button } from './dialogs';
import { isolated } from './display_text';
import { h, show } from './dom';

type Awaitable<T> = T | Promise<T>;

/** The main controller's account intents. */
export interface LoginIntents {
  loginWithCredential(key: string): Promise<{ ok: boolean; message?: string }>;
  logout(): Awaitable<unknown>;
  openLoginPage(): Awaitable<unknown>;
}

export interface LoginDialogView {
  loggedIn: boolean;
  displayName: string | null;
  /** A credential is stored, or the start-up failed over the credential: offer to log out. */
  offerLogout: boolean;
}

export const LOGIN_MODAL_ID = 'login-modal';

export function open_login_dialog(doc: Document, intents: LoginIntents, view: LoginDialogView,
  onClose: () => void): ModalDialog {
  const closeButton = dialog_button(doc, '關閉', () => dialog.close(), { testid: 'login-modal-close' });
  const logoutButton = () => dialog_button(doc, '退出登錄', () => {
    void Promise.resolve().then(() => intents.logout()).catch(() => undefined).finally(() => dialog.close());
  }, { testid: 'login-logout' });
  const heading = view.loggedIn
    ? h(doc, 'h2', {}, ['已登入：', isolated(doc, view.displayName ?? '')])
    : h(doc, 'h2', { text: '登錄' });
  let body: HTMLElement;
  let focus: HTMLElement;
  if (view.loggedIn) {
    const open = dialog_button(doc, '開啟雲端工作台', () => void intents.openLoginPage(), { testid: 'login-open-url', primary: true });
    body = h(doc, 'div', { class: 'modal-actions' }, [open, logoutButton()]);
    focus = open;
  } else {
    const error = h(doc, 'p', { class: 'login-error', testid: 'login-modal-error', attrs: { role: 'alert' }, hidden: true });
    const input = h(doc, 'input', {
      testid: 'login-key-input',
      props: { type: 'password', autocomplete: 'off', spellcheck: false },
      attrs: { name: 'api-key', autocapitalize: 'off' },
    });
    const submit = dialog_button(doc, '登錄', () => void run_submit(), { testid: 'login-submit', primary: true });
    const run_submit = async (): Promise<void> => {
      if (submit.disabled) return;
      // Take the key out of the page before anything else runs.
      const key = input.value;
      input.value = '';
      submit.disabled = true;
      submit.textContent = '登錄中…';
      show(error, false);
      let answer: { ok: boolean; message?: string };
      try {
        answer = await intents.loginWithCredential(key);
      } catch (failure) {
        answer = { ok: false, message: failure instanceof Error ? failure.message : '登入失敗' };
      }
      if (!dialog.isOpen) return;
      if (answer.ok) {
        dialog.close();
        return;
      }
      submit.disabled = false;
      submit.textContent = '登錄';
      error.textContent = answer.message ?? '登入失敗';
      show(error, true);
      input.focus();
    };
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      void run_submit();
    });
    body = h(doc, 'div', { class: 'login-form' }, [
      error,
      h(doc, 'label', { class: 'settings-label' }, ['用戶憑證（API Key）：', input]),
      h(doc, 'div', { class: 'modal-actions' }, [submit, view.offerLogout ? logoutButton() : null]),
    ]);
    focus = input;
  }
  const dialog = new ModalDialog(doc, {
    label: view.loggedIn ? '登入狀態' : '登錄', id: LOGIN_MODAL_ID, class: 'login-dialog', closeOnBackdrop: true, onClose,
  }, [h(doc, 'div', { class: 'modal-header' }, [heading, closeButton]), body]);
  focus.focus();
  return dialog;
}

// Logging in with an API key and out again, and the login profile shown in the header. The key
// itself only ever travels to the secure store: it is never logged, stored in the state or quoted.
import { make_app_error, to_app_error } from '../bridge/app_error';
import { batch_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import type { Clock } from '../platform/clock';
import { BUILT_IN_UPLOAD_BASE_URL } from '../settings/app_identity';
import type { AppStateStore } from '../state/app_state_store';
import type { UploadQueue } from '../upload/upload_queue';
import { API_KEY_FORMAT_MESSAGE, is_api_key, type CredentialIntents, type UploadCredentials } from './credential_intents';
import {
  failure_message, save_settings, save_settings_quietly, startup_failed_on_credential, type IntentDiagnostics,
  type IntentNotices, type IntentSettings,
} from './intent_support';

export const LoginTexts = {
  unavailable: '此環境無法登入（需桌面應用程式且上傳傳輸可用）',
  unavailableNow: '此環境無法登入',
  noCredentialStore: '此環境無法登入（缺少憑證儲存）',
  storeFailed: '儲存憑證失敗，請確認系統安全儲存可用後重試',
  baseUrlSaveFailed: '登錄網址儲存失敗：',
  loginFailed: '登入失敗：',
  logoutFailed: '登出失敗，請重試',
  profileCheckFailed: '登入狀態驗證失敗：',
  invalidProfile: '登入資料格式無效',
} as const;

export type LoginResult = { ok: true } | { ok: false; message: string };

export interface AccountIntentHost {
  readonly ready: boolean;
  canChangeUploadCredential(): boolean;
  canUpload(): boolean;
}

export interface AccountIntentDependencies extends IntentDiagnostics {
  store: Pick<AppStateStore, 'getState' | 'setAuth' | 'setSettings' | 'setUploadPauseAlert'>;
  notifications: IntentNotices;
  settings: IntentSettings;
  credentials: UploadCredentials;
  credentialChanges: Pick<CredentialIntents, 'serialised' | 'publishPresence' | 'publishStoredPresence' | 'deleteUploadCredential'>;
  fetchMe?: (baseUrl: string, devLogPrefix: string) => Promise<unknown>;
  openExternalUrl?: (url: string) => Promise<void>;
  uploadService: Pick<UploadQueue, 'pauseForLogout' | 'resumeAdmission'>;
  resetRealtimeUpload(): void;
  retryRecovery(): Promise<void> | void;
  /** Started, not awaited, after a login: the remote batch sync and the duplicate cache reset. */
  afterLogin(): void;
  clock: Pick<Clock, 'now'>;
}

/** The profile's display name, or an error when the answer has none. */
function display_name_of(profile: unknown): string {
  const name = typeof profile === 'object' && profile !== null ? (profile as Record<string, unknown>)['displayName'] : undefined;
  if (typeof name !== 'string' || name.trim() === '') throw make_app_error('ME_UNAVAILABLE', LoginTexts.invalidProfile);
  return name;
}

class LoginRefused {
  constructor(readonly message: string) {}
}

export class AccountIntents {
  /** Raised by every login, logout and profile check: an older profile answer is dropped. */
  private profileGeneration = 0;

  constructor(
    private readonly host: AccountIntentHost,
    private readonly deps: AccountIntentDependencies,
  ) {}

  async loginWithCredential(key: string): Promise<LoginResult> {
    this.profileGeneration += 1;
    this.record('start');
    if (!this.host.canChangeUploadCredential()) return this.refuse(LoginTexts.unavailable);
    if (!is_api_key(key)) return this.refuse(API_KEY_FORMAT_MESSAGE);
    try {
      return await this.deps.credentialChanges.serialised(() => this.login_in_turn(key));
    } catch (error) {
      return this.refuse(error instanceof LoginRefused ? error.message : failure_message(error));
    }
  }

  async logout(): Promise<void> {
    if (!this.host.canChangeUploadCredential()) return;
    this.profileGeneration += 1;
    this.record('start', 'logout');
    let paused = 0;
    try {
      try {
        paused = await this.deps.uploadService.pauseForLogout();
      } catch {
        paused = 0;
      }
      await this.deps.credentialChanges.deleteUploadCredential(true);
    } catch (error) {
      this.deps.runtimeLog({ event: 'application', phase: 'failure', stage: 'logout', errorCode: to_app_error(error).code });
      this.deps.notifications.notifyError(to_app_error(error, LoginTexts.logoutFailed));
      throw error;
    } finally {
      await this.deps.uploadService.resumeAdmission().catch(() => undefined);
    }
    await save_settings_quietly(this.deps.settings, this.deps.store, { loginDisplayName: null });
    this.deps.store.setAuth({ status: 'logged-out', displayName: null });
    if (paused > 0) this.deps.store.setUploadPauseAlert(paused);
    this.deps.runtimeLog({ event: 'application', phase: 'success', stage: 'logout', metrics: { value: paused } });
    this.deps.notifications.notifySuccess('已登出');
  }

  async refreshLoginProfile(): Promise<void> {
    const settings = this.deps.settings.getSettings();
    if (!this.deps.fetchMe || !settings.uploadCredentialConfigured || !this.host.canUpload()) {
      this.deps.store.setAuth({ status: 'logged-out', displayName: null });
      return;
    }
    // An answer about a key that was replaced or removed meanwhile must neither log in nor delete the new key.
    const generation = ++this.profileGeneration;
    const current = () => generation === this.profileGeneration &&
      this.deps.settings.getSettings().uploadCredentialConfigured &&
      this.deps.settings.getSettings().uploadBaseUrl === settings.uploadBaseUrl;
    try {
      const displayName = display_name_of(await this.deps.fetchMe(settings.uploadBaseUrl, this.prefix()));
      if (!current()) return;
      await save_settings(this.deps.settings, this.deps.store, { loginDisplayName: displayName });
      this.deps.store.setAuth({ status: 'logged-in', displayName });
    } catch (error) {
      if (!current()) return;
      await save_settings_quietly(this.deps.settings, this.deps.store, { loginDisplayName: null });
      this.deps.store.setAuth({ status: 'logged-out', displayName: null });
      if (to_app_error(error).code === 'ME_UNAUTHORIZED' && this.host.canChangeUploadCredential()) {
        await this.deps.credentialChanges.deleteUploadCredential(false).catch(() => undefined);
      }
      this.deps.notifications.notifyWarning(`${LoginTexts.profileCheckFailed}${failure_message(error)}`);
    }
  }

  async openLoginPage(): Promise<void> {
    try {
      if (!this.deps.openExternalUrl) throw make_app_error('OPEN_URL_FAILED', '無法開啟外部網址');
      await this.deps.openExternalUrl(this.deps.settings.getSettings().uploadBaseUrl);
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error));
    }
  }

  private async login_in_turn(key: string): Promise<LoginResult> {
    if (!this.host.canChangeUploadCredential()) throw new LoginRefused(LoginTexts.unavailableNow);
    this.deps.resetRealtimeUpload();
    const recovering = !this.host.ready && startup_failed_on_credential(this.deps.store.getState().startup);
    if (!recovering) {
      try {
        await save_settings(this.deps.settings, this.deps.store, { uploadBaseUrl: BUILT_IN_UPLOAD_BASE_URL });
      } catch (error) {
        throw new LoginRefused(`${LoginTexts.baseUrlSaveFailed}${failure_message(error)}`);
      }
    }
    const { credentials } = this.deps;
    if (!credentials.set) throw new LoginRefused(LoginTexts.noCredentialStore);
    try {
      await credentials.set(key);
    } catch {
      throw new LoginRefused(LoginTexts.storeFailed);
    }
    if (recovering || !this.deps.fetchMe) {
      await this.deps.credentialChanges.publishStoredPresence();
      if (recovering) await this.deps.retryRecovery();
      this.record('success');
      return { ok: true };
    }
    let displayName: string;
    try {
      displayName = display_name_of(await this.deps.fetchMe(BUILT_IN_UPLOAD_BASE_URL, this.prefix()));
      await this.deps.credentialChanges.publishPresence(true);
      await save_settings(this.deps.settings, this.deps.store, { loginDisplayName: displayName });
    } catch (error) {
      await Promise.resolve().then(() => credentials.delete?.()).catch(() => undefined);
      await this.deps.credentialChanges.publishPresence(false).catch(() => undefined);
      throw new LoginRefused(`${LoginTexts.loginFailed}${failure_message(error)}`);
    }
    this.deps.store.setAuth({ status: 'logged-in', displayName });
    this.deps.notifications.notifySuccess(`已登入：${displayName}`);
    this.record('success');
    this.deps.afterLogin();
    return { ok: true };
  }

  private refuse(message: string): LoginResult {
    this.deps.runtimeLog({ event: 'application', phase: 'failure', stage: 'login' });
    return { ok: false, message };
  }

  private record(phase: 'start' | 'success', stage = 'login'): void {
    this.deps.runtimeLog({ event: 'application', phase, stage });
  }

  private prefix(): string {
    return batch_dev_log_prefix(this.deps.clock.now());
  }
}

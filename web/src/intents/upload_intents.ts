// The upload switches, the upload address and the pause alert that a logout leaves. The address
// is the service's own: variants of it are accepted, tested, and kept for this run only when the
// test fails.
import { make_app_error, to_app_error } from '../bridge/app_error';
import { BUILT_IN_UPLOAD_BASE_URL } from '../settings/app_identity';
import type { AppSettings, PartialSettings } from '../settings/app_settings';
import { canonical_upload_base_url, is_valid_upload_base_url } from '../settings/upload_base_url';
import type { AppStateStore } from '../state/app_state_store';
import type { UploadQueue } from '../upload/upload_queue';
import type { CredentialIntents } from './credential_intents';
import type { IntentNotices, IntentSettings } from './intent_support';

export const UploadAddressTexts = {
  invalid: '上傳網址須為 HTTPS，且不可包含帳密、查詢或片段',
  updateFailed: '更新上傳目的地失敗，請重試',
} as const;

export interface UploadIntentHost {
  readonly ready: boolean;
  canUpload(): boolean;
  isLoggedIn(): boolean;
}

export interface UploadIntentDependencies {
  store: Pick<AppStateStore, 'setSettings' | 'setUploadPauseAlert'>;
  notifications: IntentNotices;
  settings: IntentSettings & { applyTransientUploadBaseUrl(address: string): Promise<AppSettings> };
  persistSettings(partial: PartialSettings): Promise<boolean>;
  credentialChanges: Pick<CredentialIntents, 'serialised'>;
  testUploadBaseUrl?: (baseUrl: string) => Promise<unknown>;
  uploadService: Pick<UploadQueue, 'applySettings' | 'resumeLogoutPaused'>;
  resetRealtimeUpload(): void;
  /** Started, not awaited, after a new address: the remote batch sync and the duplicate cache reset. */
  afterAddressChange(): void;
}

type AddressTest = { reachable: true; label: string } | { reachable: false; label: string };

async function test_address(test: UploadIntentDependencies['testUploadBaseUrl'], url: string): Promise<AddressTest> {
  let answer: unknown = { reachable: false, reason: 'unavailable' };
  try {
    if (test) answer = await test(url);
  } catch (error) {
    return { reachable: false, label: `測試失敗（${to_app_error(error).code}）` };
  }
  const reply = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  if (reply['reachable'] === true) {
    const status = typeof reply['httpStatus'] === 'number' ? reply['httpStatus'] : '?';
    return { reachable: true, label: `HTTP ${status}` };
  }
  const reason = typeof reply['reason'] === 'string' && reply['reason'] !== '' ? reply['reason'] : 'unavailable';
  return { reachable: false, label: `無法連線（${reason}）` };
}

export class UploadIntents {
  constructor(
    private readonly host: UploadIntentHost,
    private readonly deps: UploadIntentDependencies,
  ) {}

  async toggleUploadEnabled(enabled: boolean): Promise<void> {
    if (!this.host.ready || !this.host.canUpload()) return;
    if (!(await this.deps.persistSettings({ uploadEnabled: enabled }))) return;
    this.deps.notifications.notifySuccess(enabled ? '已開啟雲端上傳' : '已關閉雲端上傳');
  }

  async toggleAutoUploadSuspect(enabled: boolean): Promise<void> {
    if (!this.host.ready || !this.host.canUpload()) return;
    if (!(await this.deps.persistSettings({ autoUploadSuspect: enabled }))) return;
    if (enabled) this.deps.notifications.notifyInfo('存疑圖片將自動上傳，無需逐一確認');
  }

  async updateUploadBaseUrl(url: string): Promise<boolean> {
    if (!this.host.ready || !this.host.canUpload()) return false;
    const trimmed = url.trim() === '' ? BUILT_IN_UPLOAD_BASE_URL : url.trim();
    const normalised = canonical_upload_base_url(trimmed);
    if (normalised !== canonical_upload_base_url(BUILT_IN_UPLOAD_BASE_URL)) return false;
    const { notifications } = this.deps;
    if (normalised !== trimmed) notifications.notifyInfo(`上傳網址結尾為前端頁面路徑，已自動格式化為：${normalised}`);
    if (!is_valid_upload_base_url(normalised)) {
      notifications.notifyError(make_app_error('INVALID_ARGUMENT', UploadAddressTexts.invalid));
      return false;
    }
    return this.deps.credentialChanges.serialised(async () => {
      this.deps.resetRealtimeUpload();
      notifications.notifyInfo(`正在測試上傳網址連線：${normalised}`);
      const test = await test_address(this.deps.testUploadBaseUrl, normalised);
      try {
        const saved = test.reachable
          ? await this.deps.settings.update({ uploadBaseUrl: normalised })
          : await this.deps.settings.applyTransientUploadBaseUrl(normalised);
        this.deps.store.setSettings(saved);
        await this.deps.uploadService.applySettings();
      } catch (error) {
        notifications.notifyError(make_app_error(to_app_error(error).code, UploadAddressTexts.updateFailed));
        return false;
      }
      if (!test.reachable) {
        notifications.notifyWarning(`上傳網址連線測試失敗：${test.label}。網址僅本次生效，未持久化儲存`);
        return false;
      }
      notifications.notifySuccess(`上傳網址已儲存（連線測試通過，${test.label}）`);
      this.deps.afterAddressChange();
      return true;
    });
  }

  dismissUploadPauseAlert(): void {
    this.deps.store.setUploadPauseAlert(null);
  }

  async resumePausedUploads(): Promise<void> {
    if (!this.host.ready || !this.host.isLoggedIn()) return;
    await this.deps.uploadService.resumeLogoutPaused();
    this.deps.store.setUploadPauseAlert(null);
  }
}

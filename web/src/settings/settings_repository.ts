// Holds the settings and is the one way to read and write them. Operations run one at a time
// on a chain; an uncertain save makes the next operation re-read the file strictly first, so a
// half-written file is never taken for a first run.
import { make_app_error, to_app_error, type AppError } from '../bridge/app_error';
import type { WebViewInfo } from '../platform/web_view_info';
import { BUILT_IN_UPLOAD_BASE_URL } from './app_identity';
import {
  clone_settings, default_settings, DefaultStability, type AppSettings, type PartialSettings,
} from './app_settings';
import { merge_settings, normalize_settings } from './normalize';
import { canonical_upload_base_url } from './upload_base_url';
import { validate_settings, type SettingsValidation } from './validate';

export interface SettingsPort {
  load(): Promise<string | null>;
  save(json: string): Promise<void>;
}

export const SETTINGS_READ_FAILED_MESSAGE = '設定與安全憑證無法讀取，原始資料已保留，請重試或重新設定憑證';
export const SETTINGS_FORMAT_MESSAGE = '設定格式無法讀取，原始設定已保留';
const passedThroughReadCodes = new Set([
  'STORAGE_UNAVAILABLE', 'STORAGE_ABORTED', 'STORAGE_QUOTA_EXCEEDED', 'STORAGE_OWNER_CHANGED',
]);

function read_failure(error: unknown): AppError {
  const code = to_app_error(error).code;
  const kept = code.startsWith('CREDENTIAL_') || passedThroughReadCodes.has(code);
  return make_app_error(kept ? code : 'CONFIG_READ_FAILED', SETTINGS_READ_FAILED_MESSAGE, error);
}

export class SettingsRepository {
  private tail: Promise<unknown> = Promise.resolve();
  private cache: AppSettings;
  private needsReconciliation = false;
  private credentialRevision = 0;

  constructor(
    private readonly port: SettingsPort,
    private readonly info?: WebViewInfo,
  ) {
    this.cache = default_settings(info);
  }

  load(options: { strict: true } = { strict: true }): Promise<AppSettings> {
    void options;
    return this.in_turn(() => this.load_strict());
  }

  getSettings(): AppSettings {
    return clone_settings(this.cache);
  }

  /** One setting without a copy of them all, for checks made once per receipt; never changed by the caller. */
  setting<K extends keyof AppSettings>(key: K): Readonly<AppSettings[K]> {
    return this.cache[key];
  }

  update(partial: PartialSettings): Promise<AppSettings> {
    return this.in_turn(async () => {
      if (this.needsReconciliation) await this.load_strict();
      const merged = merge_settings(this.cache, partial);
      const validation = this.validate(merged);
      const errors = Object.entries(validation.fieldErrors)
        .filter(([key]) => key !== 'uploadBaseUrl' || Object.prototype.hasOwnProperty.call(partial, 'uploadBaseUrl'));
      if (errors.length > 0) {
        const fieldErrors = Object.fromEntries(errors);
        throw make_app_error('INVALID_ARGUMENT',
          '設定驗證失敗：' + errors.map(([key, message]) => `${key}：${message}`).join('；'), fieldErrors);
      }
      const document = normalize_settings(merged, this.info) as Partial<AppSettings>;
      delete document.uploadCredentialConfigured;
      try {
        await this.port.save(JSON.stringify(document, null, 2));
      } catch (error) {
        const failure = to_app_error(error, '儲存設定失敗');
        if (failure.code === 'STORAGE_COMMIT_UNCERTAIN') this.needsReconciliation = true;
        throw failure;
      }
      this.cache = { ...(document as AppSettings), uploadCredentialConfigured: this.cache.uploadCredentialConfigured };
      return clone_settings(this.cache);
    });
  }

  resetStabilityDefaults(): Promise<AppSettings> {
    return this.update({ stability: { ...DefaultStability } });
  }

  setUploadCredentialConfigured(configured: boolean): Promise<AppSettings> {
    this.credentialRevision += 1;
    return this.in_turn(async () => {
      this.cache = { ...this.cache, uploadCredentialConfigured: configured };
      return clone_settings(this.cache);
    });
  }

  getCredentialPresenceRevision(): number {
    return this.credentialRevision;
  }

  applyTransientUploadBaseUrl(address: string): Promise<AppSettings> {
    if (canonical_upload_base_url(address) !== canonical_upload_base_url(BUILT_IN_UPLOAD_BASE_URL)) {
      return Promise.reject(make_app_error('INVALID_ARGUMENT', '雲端服務地址已固定'));
    }
    return this.in_turn(async () => {
      if (this.needsReconciliation) await this.load_strict();
      this.cache = { ...this.cache, uploadBaseUrl: address.trim() };
      return clone_settings(this.cache);
    });
  }

  validate(settings: AppSettings): SettingsValidation {
    return validate_settings(settings);
  }

  /** Settles when no operation is queued or running, also those queued meanwhile. */
  async idle(): Promise<void> {
    let seen: Promise<unknown>;
    do {
      seen = this.tail;
      await seen.catch(() => undefined);
    } while (seen !== this.tail);
  }

  private in_turn<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.tail.then(operation, operation);
    this.tail = run.catch(() => undefined);
    return run;
  }

  private async load_strict(): Promise<AppSettings> {
    let text: unknown;
    try {
      text = await this.port.load();
    } catch (error) {
      throw read_failure(error);
    }
    if (text === '' || ((text === null || text === undefined) && this.needsReconciliation)) {
      throw make_app_error('CONFIG_READ_FAILED', SETTINGS_FORMAT_MESSAGE);
    }
    let document: unknown = null;
    if (text !== null && text !== undefined) {
      if (typeof text !== 'string') throw make_app_error('CONFIG_READ_FAILED', SETTINGS_FORMAT_MESSAGE);
      try {
        document = JSON.parse(text);
      } catch {
        throw make_app_error('CONFIG_READ_FAILED', SETTINGS_FORMAT_MESSAGE);
      }
      if (typeof document !== 'object' || document === null || Array.isArray(document)) {
        throw make_app_error('CONFIG_READ_FAILED', SETTINGS_FORMAT_MESSAGE);
      }
    }
    const credential = this.cache.uploadCredentialConfigured;
    this.cache = normalize_settings(document, this.info);
    this.cache.uploadCredentialConfigured = credential;
    this.needsReconciliation = false;
    return clone_settings(this.cache);
  }
}

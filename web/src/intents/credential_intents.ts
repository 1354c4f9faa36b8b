// Storing and removing the upload API key. Changes run one after another, and after each one
// the presence of a key is published as the secure store reports it: a change that failed
// half-way must not show "no key" while the old key is still stored (or the reverse).
import { make_app_error, to_app_error, type AppError } from '../bridge/app_error';
import type { AppSettings } from '../settings/app_settings';

export const API_KEY_PATTERN = /^sk-[A-Za-z0-9]{22}$/;
export const API_KEY_FORMAT_MESSAGE = 'API Key 格式須為 sk- 開頭 + 22 位英數字';
export const CREDENTIAL_STORE_MISSING_MESSAGE = '安全憑證儲存無法使用';
export const CREDENTIAL_SAVE_FAILED_MESSAGE = '儲存上傳憑證失敗，請確認系統安全儲存可用後重試';
export const CREDENTIAL_DELETE_FAILED_MESSAGE = '清除上傳憑證失敗，請確認系統安全儲存可用後重試';
export const CREDENTIAL_SAVED_MESSAGE = 'API Key 已儲存';

export interface UploadCredentials {
  set?(key: string): Promise<void>;
  delete?(): Promise<void>;
  has(): Promise<boolean>;
}

export interface CredentialIntentDeps {
  credentials: UploadCredentials;
  /** Stores the presence flag in the settings and answers the saved settings. */
  setUploadCredentialConfigured: (configured: boolean) => Promise<AppSettings>;
  /** The upload queue re-reads its settings. */
  applyUploadSettings: () => Promise<void> | void;
  resetRealtimeUpload: () => void;
  canChangeUploadCredential: () => boolean;
  isReady: () => boolean;
  retryRecovery: () => Promise<void> | void;
  /** After a key was stored while ready: the remote batch sync and the duplicate cache reset. */
  onKeyStored: () => void;
  /** After a key was removed while ready: clear the remote batch fields, enforce the duplicate scope. */
  onKeyDeleted: () => Promise<void> | void;
  notifySuccess: (message: string) => void;
  notifyError: (error: AppError) => void;
}

export function is_api_key(key: unknown): key is string {
  return typeof key === 'string' && API_KEY_PATTERN.test(key);
}

function missing_store(): AppError {
  return make_app_error('CREDENTIAL_UNAVAILABLE', CREDENTIAL_STORE_MISSING_MESSAGE);
}

export class CredentialIntents {
  private credentialMutationTail: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: CredentialIntentDeps) {}

  /** Runs credential changes one after another, each after the previous one's end. */
  serialised<T>(change: () => Promise<T>): Promise<T> {
    const run = this.credentialMutationTail.then(change, change);
    this.credentialMutationTail = run.catch(() => undefined);
    return run;
  }

  /** Publishes what the secure store holds now; an unreadable store counts as no key. */
  async publishStoredPresence(): Promise<boolean> {
    let present = false;
    try {
      present = await this.deps.credentials.has();
    } catch {
      present = false;
    }
    await this.publishPresence(present);
    return present;
  }

  async publishPresence(present: boolean): Promise<void> {
    this.deps.resetRealtimeUpload();
    await this.deps.setUploadCredentialConfigured(present);
    await this.deps.applyUploadSettings();
  }

  async setUploadCredential(key: string): Promise<void> {
    if (!this.deps.canChangeUploadCredential()) return;
    if (!is_api_key(key)) {
      this.deps.notifyError(make_app_error('INVALID_ARGUMENT', API_KEY_FORMAT_MESSAGE));
      return;
    }
    await this.serialised(async () => {
      const wasReady = this.deps.isReady();
      try {
        if (!this.deps.credentials.set) throw missing_store();
        this.deps.resetRealtimeUpload();
        await this.deps.credentials.set(key);
      } catch (error) {
        this.deps.notifyError(make_app_error(to_app_error(error).code, CREDENTIAL_SAVE_FAILED_MESSAGE));
        await this.publish_quietly();
        return;
      }
      try {
        await this.publishStoredPresence();
        if (!wasReady) {
          await this.deps.retryRecovery();
          return;
        }
        this.deps.notifySuccess(CREDENTIAL_SAVED_MESSAGE);
        this.deps.onKeyStored();
      } catch (error) {
        this.deps.notifyError(make_app_error(to_app_error(error).code, CREDENTIAL_SAVE_FAILED_MESSAGE));
      }
    });
  }

  async deleteUploadCredential(rethrow = false): Promise<void> {
    if (!this.deps.canChangeUploadCredential()) return;
    await this.serialised(async () => {
      const wasReady = this.deps.isReady();
      try {
        if (!this.deps.credentials.delete) throw missing_store();
        await this.deps.credentials.delete();
        await this.publishStoredPresence();
      } catch (error) {
        const failure = make_app_error(to_app_error(error).code, CREDENTIAL_DELETE_FAILED_MESSAGE);
        this.deps.notifyError(failure);
        // The key may still be stored: show what the store holds, never "no key" on a guess.
        await this.publish_quietly();
        if (rethrow) throw failure;
        return;
      }
      if (!wasReady) {
        await this.deps.retryRecovery();
        return;
      }
      try {
        await this.deps.onKeyDeleted();
      } catch {
        // clearing the batch fields and the duplicate scope is best effort
      }
    });
  }

  private async publish_quietly(): Promise<void> {
    try {
      await this.publishStoredPresence();
    } catch {
      // the settings could not take the flag; the notice above already tells the user
    }
  }
}

// Settings of the browser-only mode in local storage. An API key that an earlier version left in
// stored settings is removed and the removal verified before anything is answered; saving
// refuses a key, since this mode has no safe place for one.
import { error_code_of, is_quota_exceeded_error, make_app_error } from '../bridge/app_error';
import type { StorageArea } from '../platform/local_storage';
import { AppIdentity } from '../settings/app_identity';
import { BrowserMessages, storage_unavailable } from './browser_errors';

type Document = Record<string, unknown>;

const KEY = 'uploadApiKey';
const FLAG = 'uploadCredentialConfigured';

function parse_document(text: string): Document | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? value as Document : null;
  } catch {
    return null;
  }
}

function storage_write(storage: StorageArea, key: string, text: string): void {
  try {
    storage.setItem(key, text);
  } catch (error) {
    if (is_quota_exceeded_error(error)) throw make_app_error('STORAGE_QUOTA_EXCEEDED', BrowserMessages.quota, error);
    throw make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.unavailable, error);
  }
}

export class BrowserSettings {
  constructor(private readonly storage: StorageArea | null) {}

  /** The settings text: the new key's, else the former key's (copied over when the new one is empty). */
  async load(): Promise<string | null> {
    const storage = this.storage;
    if (!storage) return null;
    const { settings, legacySettings } = AppIdentity.storageKeys;
    let unreadable = false;
    let answer: { key: string; text: string } | null = null;
    for (const key of [settings, legacySettings]) {
      const text = storage.getItem(key);
      if (text === null) continue;
      const cleaned = this.cleaned(storage, key, text);
      if (cleaned === null) unreadable = true;
      else answer ??= { key, text: cleaned };
    }
    if (!answer) {
      if (unreadable) throw make_app_error('CONFIG_READ_FAILED', BrowserMessages.settingsUnreadable);
      return null;
    }
    const current = storage.getItem(settings);
    if (answer.key !== settings && (current === null || current === '')) storage_write(storage, settings, answer.text);
    return answer.text;
  }

  async save(json: string): Promise<void> {
    if (!this.storage) throw storage_unavailable();
    const document = parse_document(json);
    if (!document) throw make_app_error('CONFIG_READ_FAILED', BrowserMessages.settingsUnreadable);
    if (Object.prototype.hasOwnProperty.call(document, KEY)) {
      throw make_app_error('INVALID_ARGUMENT', BrowserMessages.settingsWithKey);
    }
    delete document[FLAG];
    storage_write(this.storage, AppIdentity.storageKeys.settings, JSON.stringify(document));
  }

  /** Runs the clean-up of stored keys again (what deleting the credential means here). */
  async removeStoredKeys(): Promise<void> {
    await this.load().catch((error: unknown) => {
      // an unreadable text holds no key this reader could remove
      if (error_code_of(error) !== 'CONFIG_READ_FAILED') throw error;
    });
  }

  /** The text without a stored key, written back and verified; null when it is not a settings object. */
  private cleaned(storage: StorageArea, key: string, text: string): string | null {
    const document = parse_document(text);
    if (!document) return null;
    if (!Object.prototype.hasOwnProperty.call(document, KEY)) return text;
    delete document[KEY];
    delete document[FLAG];
    const written = JSON.stringify(document);
    storage_write(storage, key, written);
    if (storage.getItem(key) !== written) {
      throw make_app_error('STORAGE_COMMIT_UNCERTAIN', BrowserMessages.settingsKeyNotCleaned);
    }
    return written;
  }
}

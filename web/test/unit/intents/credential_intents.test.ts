import { describe, expect, it } from 'vitest';
import { make_app_error, type AppError } from '../../../src/bridge/app_error';
import {
  API_KEY_FORMAT_MESSAGE, CREDENTIAL_DELETE_FAILED_MESSAGE, CREDENTIAL_SAVE_FAILED_MESSAGE, CREDENTIAL_STORE_MISSING_MESSAGE,
  CredentialIntents, is_api_key, type UploadCredentials,
} from '../../../src/intents/credential_intents';
import { default_settings, type AppSettings } from '../../../src/settings/app_settings';

const KEY = `sk-${'a1B2c3D4e5'.repeat(2)}Zz`;

/** A secure store holding one key, whose commands can be made to fail. */
class Store implements UploadCredentials {
  key: string | null = 'sk-old';
  failSet = false;
  failDelete = false;
  async set(key: string) {
    if (this.failSet) throw make_app_error('CREDENTIAL_ACCESS_DENIED', 'denied');
    this.key = key;
  }
  async delete() {
    if (this.failDelete) throw make_app_error('CREDENTIAL_ACCESS_DENIED', 'denied');
    this.key = null;
  }
  async has() {
    return this.key !== null;
  }
}

function intents_over(credentials: UploadCredentials, options: { ready?: boolean } = {}) {
  const published: boolean[] = [];
  const errors: AppError[] = [];
  const successes: string[] = [];
  const calls: string[] = [];
  let settings: AppSettings = { ...default_settings(), uploadCredentialConfigured: true };
  const intents = new CredentialIntents({
    credentials,
    setUploadCredentialConfigured: async (configured) => {
      published.push(configured);
      settings = { ...settings, uploadCredentialConfigured: configured };
      return settings;
    },
    applyUploadSettings: () => { calls.push('queue'); },
    resetRealtimeUpload: () => { calls.push('realtime-off'); },
    canChangeUploadCredential: () => true,
    isReady: () => options.ready ?? true,
    retryRecovery: () => { calls.push('recovery'); },
    onKeyStored: () => { calls.push('stored'); },
    onKeyDeleted: () => { calls.push('deleted'); },
    notifySuccess: (message) => successes.push(message),
    notifyError: (error) => errors.push(error),
  });
  return { intents, published, errors, successes, calls, configured: () => settings.uploadCredentialConfigured };
}

describe('API key format', () => {
  it.each([
    [KEY, true], [KEY.slice(0, -1), false], [`${KEY}x`, false], [`SK-${KEY.slice(3)}`, false],
    [`sk-${'a'.repeat(21)}-`, false], [` ${KEY}`, false], [`${KEY}\n`, false], ['', false],
  ])('%j is a key: %s', (key, expected) => {
    expect(is_api_key(key)).toBe(expected);
  });

  it('a malformed key is refused with its text before the store is touched', async () => {
    const store = new Store();
    const { intents, errors, published } = intents_over(store);
    await intents.setUploadCredential(`sk-${'a'.repeat(21)}`);
    expect(errors).toEqual([{ code: 'INVALID_ARGUMENT', message: API_KEY_FORMAT_MESSAGE }]);
    expect(store.key).toBe('sk-old');
    expect(published).toEqual([]);
  });
});

describe('credential changes', () => {
  it('storing a key publishes it as present, confirms it and starts the remote refresh', async () => {
    const store = new Store();
    const { intents, published, successes, calls, configured } = intents_over(store);
    await intents.setUploadCredential(KEY);
    expect(store.key).toBe(KEY);
    expect(published).toEqual([true]);
    expect(configured()).toBe(true);
    expect(successes).toEqual(['API Key 已儲存']);
    expect(calls).toContain('stored');
  });

  it('a failed store keeps showing the key that is still stored', async () => {
    const store = new Store();
    store.failSet = true;
    const { intents, errors, configured } = intents_over(store);
    await intents.setUploadCredential(KEY);
    expect(errors).toEqual([{ code: 'CREDENTIAL_ACCESS_DENIED', message: CREDENTIAL_SAVE_FAILED_MESSAGE }]);
    expect(configured()).toBe(true);
  });

  it('a delete publishes the absence that the store reports', async () => {
    const store = new Store();
    const { intents, published, calls } = intents_over(store);
    await intents.deleteUploadCredential();
    expect(published).toEqual([false]);
    expect(calls).toContain('deleted');
  });

  it('a failed delete does not show "no key": the store still holds it', async () => {
    const store = new Store();
    store.failDelete = true;
    const { intents, errors, published, configured, calls } = intents_over(store);
    await intents.deleteUploadCredential();
    expect(errors).toEqual([{ code: 'CREDENTIAL_ACCESS_DENIED', message: CREDENTIAL_DELETE_FAILED_MESSAGE }]);
    expect(published).not.toContain(false);
    expect(configured()).toBe(true);
    expect(calls).not.toContain('deleted');
  });

  it('a failed delete with rethrow throws after publishing the stored presence', async () => {
    const store = new Store();
    store.failDelete = true;
    const { intents, configured } = intents_over(store);
    await expect(intents.deleteUploadCredential(true)).rejects.toEqual({ code: 'CREDENTIAL_ACCESS_DENIED', message: CREDENTIAL_DELETE_FAILED_MESSAGE });
    expect(configured()).toBe(true);
  });

  it('without the store commands both changes fail as unavailable', async () => {
    const { intents, errors } = intents_over({ has: async () => false });
    await intents.setUploadCredential(KEY);
    await intents.deleteUploadCredential();
    expect(errors).toEqual([
      { code: 'CREDENTIAL_UNAVAILABLE', message: CREDENTIAL_SAVE_FAILED_MESSAGE },
      { code: 'CREDENTIAL_UNAVAILABLE', message: CREDENTIAL_DELETE_FAILED_MESSAGE },
    ]);
    expect(CREDENTIAL_STORE_MISSING_MESSAGE).toBe('安全憑證儲存無法使用');
  });

  it('before start-up is ready a change retries the recovery instead of the remote refresh', async () => {
    const { intents, calls } = intents_over(new Store(), { ready: false });
    await intents.setUploadCredential(KEY);
    await intents.deleteUploadCredential();
    expect(calls.filter((call) => ['recovery', 'stored', 'deleted'].includes(call))).toEqual(['recovery', 'recovery']);
  });

  it('changes run one after another in the order asked', async () => {
    const store = new Store();
    const order: string[] = [];
    const slow: UploadCredentials = {
      set: async (key) => { await new Promise((resolve) => setTimeout(resolve, 5)); order.push('set'); await store.set(key); },
      delete: async () => { order.push('delete'); await store.delete(); },
      has: () => store.has(),
    };
    const { intents, configured } = intents_over(slow);
    await Promise.all([intents.setUploadCredential(KEY), intents.deleteUploadCredential()]);
    expect(order).toEqual(['set', 'delete']);
    expect(configured()).toBe(false);
  });
});

// The account, upload, batch, duplicate and housekeeping intents composed the way the main
// controller composes them, over FakeNative through the real invoker and facade, a real settings
// repository and state store, and a notice recorder. The host flags are plain fields a test sets.
import type { RuntimeCapabilities } from '../../src/bridge/runtime_capabilities';
import type { LogEventInput } from '../../src/diagnostics/runtime_log_event';
import { AccountIntents } from '../../src/intents/account_intents';
import { CredentialIntents } from '../../src/intents/credential_intents';
import { DuplicateIntents } from '../../src/intents/duplicate_intents';
import { can_change_upload_credential, can_upload, save_settings } from '../../src/intents/intent_support';
import { PhotoUploadIntents } from '../../src/intents/photo_upload_intents';
import { RealtimeIntents } from '../../src/intents/realtime_intents';
import { RemoteBatchIntents } from '../../src/intents/remote_batch_intents';
import { RetiredUploadSettlement } from '../../src/intents/retired_upload_settlement';
import { UploadIntents } from '../../src/intents/upload_intents';
import type { PartialSettings } from '../../src/settings/app_settings';
import { SettingsRepository } from '../../src/settings/settings_repository';
import { AppStateStore } from '../../src/state/app_state_store';
import type { NoticeOptions } from '../../src/state/notification_center';
import { FakeNative } from './fake_native';
import { storage_over } from './storage_harness';

export const API_KEY = `sk-${'a1B2c3D4e5'.repeat(2)}Zz`;
/** Local noon, so local and UTC dates agree in every test time zone that matters here. */
export const NOW = new Date(2026, 0, 10, 12, 0, 0).getTime();

export interface ShownNotice { level: 'info' | 'success' | 'warning' | 'error'; message: string; code?: string; options?: unknown }

export function native_capabilities(): RuntimeCapabilities {
  return {
    isDesktop: true, verified: true, filePersistence: 'filesystem', photoPreview: 'object-url', chooseDirectory: true,
    revealFile: true, ocrProviders: 'native', uploadTransport: 'native-command',
  };
}

export class NoticeRecorder {
  readonly shown: ShownNotice[] = [];
  dismissed = 0;
  notifyInfo = (message: string, options?: NoticeOptions) => this.push('info', message, options);
  notifySuccess = (message: string, options?: NoticeOptions) => this.push('success', message, options);
  notifyWarning = (message: string, options?: NoticeOptions) => this.push('warning', message, options);
  notifyError = (error: { code: string; message: string }, options?: unknown) => {
    this.shown.push({ level: 'error', message: error.message, code: error.code, ...(options ? { options } : {}) });
    return {} as never;
  };
  dismissActive = () => { this.dismissed += 1; };
  messages(level?: ShownNotice['level']): string[] {
    return this.shown.filter((notice) => level === undefined || notice.level === level).map((notice) => notice.message);
  }
  private push(level: ShownNotice['level'], message: string, options?: NoticeOptions) {
    this.shown.push({ level, message, ...(options ? { options } : {}) });
    return {} as never;
  }
}

/** An upload queue stand-in that counts what the intents ask of it. */
export class QueueRecorder {
  readonly calls: string[] = [];
  pausedByLogout = 0;
  pauseFails = false;
  async pauseForLogout() {
    this.calls.push('pauseForLogout');
    if (this.pauseFails) throw new Error('queue stopped');
    return this.pausedByLogout;
  }
  async resumeAdmission() { this.calls.push('resumeAdmission'); }
  async resumeLogoutPaused() { this.calls.push('resumeLogoutPaused'); }
  async applySettings() { this.calls.push('applySettings'); }
  async confirmUpload(path: string) { this.calls.push(`confirm ${path}`); }
  async ignoreUpload(path: string) { this.calls.push(`ignore ${path}`); }
  async retryUpload(path: string) { this.calls.push(`retry ${path}`); }
  async retryNow(path: string) { this.calls.push(`retryNow ${path}`); }
}

export async function intent_world(options: { credential?: boolean; withoutFetchMe?: boolean } = {}) {
  const native = new FakeNative();
  native.credentialStored = options.credential ?? false;
  const { facade } = storage_over(native);
  const settings = new SettingsRepository({ load: () => facade.loadSettings(), save: (json) => facade.saveSettings(json) });
  await settings.load();
  await settings.setUploadCredentialConfigured(native.credentialStored);
  const store = new AppStateStore(settings.getSettings());
  store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  const notices = new NoticeRecorder();
  const queue = new QueueRecorder();
  const logged: LogEventInput[] = [];
  const devLog: string[] = [];
  const clock = { now: () => NOW };
  const host = {
    ready: true,
    capabilities: native_capabilities(),
    canUpload: () => can_upload(host.capabilities),
    canChangeUploadCredential: () => can_change_upload_credential(host.capabilities, host.ready, store.getState().startup),
    isLoggedIn: () => store.getState().auth.status === 'logged-in',
  };
  const recoveries: string[] = [];
  const diagnostics = { runtimeLog: (record: LogEventInput) => { logged.push(record); }, log: (text: string) => { devLog.push(text); } };
  const persistSettings = async (partial: PartialSettings) => {
    try {
      await save_settings(settings, store, partial);
      return true;
    } catch {
      return false;
    }
  };
  const services = {
    listRemoteBatches: facade.listRemoteBatches, listRemoteBatchDocuments: facade.listRemoteBatchDocuments,
  };
  const realtime = new RealtimeIntents(host, {
    store, notifications: notices, settings, getRecognitionOptions: facade.getRecognitionOptions,
  });
  const batches = new RemoteBatchIntents(host, { ...diagnostics, store, notifications: notices, settings, services, persistSettings, clock });
  const duplicates = new DuplicateIntents(host, { store, notifications: notices, settings, services, persistSettings, clock });
  const afterLogin = () => {
    void batches.syncRemoteBatches();
    void duplicates.resetDuplicateCheckRemoteCache();
  };
  const credentials = {
    set: (key: string) => facade.setUploadCredential(key),
    delete: () => facade.deleteUploadCredential(),
    has: () => facade.hasUploadCredential(),
  };
  const credentialChanges = new CredentialIntents({
    credentials,
    setUploadCredentialConfigured: async (configured) => {
      const saved = await settings.setUploadCredentialConfigured(configured);
      store.setSettings(saved);
      return saved;
    },
    applyUploadSettings: () => queue.applySettings(),
    resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
    canChangeUploadCredential: host.canChangeUploadCredential,
    isReady: () => host.ready,
    retryRecovery: () => { recoveries.push('retry'); },
    onKeyStored: afterLogin,
    onKeyDeleted: async () => {
      await batches.clearRemoteBatchFields();
      await duplicates.enforceDuplicateScopeGuardrail();
    },
    notifySuccess: notices.notifySuccess,
    notifyError: notices.notifyError,
  });
  const account = new AccountIntents(host, {
    ...diagnostics, store, notifications: notices, settings, credentials, credentialChanges,
    fetchMe: options.withoutFetchMe ? undefined : facade.fetchMe, openExternalUrl: facade.openExternalUrl,
    uploadService: queue, resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
    retryRecovery: () => { recoveries.push('retry'); }, afterLogin, clock,
  });
  const uploads = new UploadIntents(host, {
    store, notifications: notices, settings, persistSettings, credentialChanges, testUploadBaseUrl: facade.testUploadBaseUrl,
    uploadService: queue, resetRealtimeUpload: () => realtime.resetRealtimeUpload(), afterAddressChange: afterLogin,
  });
  const photos = new PhotoUploadIntents(host, { store, uploadService: queue });
  const retired = new RetiredUploadSettlement(host, {
    store, notifications: notices, settings, clock, listRemoteBatchDocuments: facade.listRemoteBatchDocuments,
    settleRetiredUploadOutcome: async () => undefined,
  });
  return {
    native, facade, settings, store, notices, queue, logged, devLog, host, recoveries, persistSettings, realtime, batches,
    duplicates, credentialChanges, account, uploads, photos, retired, services,
  };
}

/** Lets started-not-awaited work (a sync after a login) run to its end. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

// The intents the main controller passes through, built with the controller as their host:
// credentials, account, uploads, real-time mode, remote batches, duplicates and retired uploads
// make the cloud group; recognition choice, folders, mirroring and clean-up the housekeeping one.
// Where the facade lacks a command, the intents get none and answer with their own refusal.
import { make_app_error } from '../bridge/app_error';
import type { NativeFacade } from '../bridge/native_facade';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { CloudIntentPort, ControllerIntentPlugins, HousekeepingIntentPort } from '../capture/controller_intent_ports';
import type { MainController } from '../capture/main_controller';
import { upload_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import { AccountIntents } from '../intents/account_intents';
import { CleanupIntents } from '../intents/cleanup_intents';
import { CREDENTIAL_STORE_MISSING_MESSAGE, CredentialIntents, type UploadCredentials } from '../intents/credential_intents';
import { DuplicateIntents } from '../intents/duplicate_intents';
import { HousekeepingIntents } from '../intents/housekeeping_intents';
import { can_change_upload_credential, can_upload } from '../intents/intent_support';
import { OcrIntents } from '../intents/ocr_intents';
import { PhotoUploadIntents } from '../intents/photo_upload_intents';
import { RealtimeIntents } from '../intents/realtime_intents';
import { RemoteBatchIntents, type RemoteBatchServices } from '../intents/remote_batch_intents';
import { RetiredUploadSettlement } from '../intents/retired_upload_settlement';
import { UploadIntents } from '../intents/upload_intents';
import type { Clock } from '../platform/clock';
import type { PhotoStorage } from '../receipts/photo_storage';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { OcrProvider, PartialSettings } from '../settings/app_settings';
import type { SettingsRepository } from '../settings/settings_repository';
import type { AppStateStore } from '../state/app_state_store';
import type { NotificationCenter } from '../state/notification_center';
import type { UploadQueue } from '../upload/upload_queue';
import { batch_statistics } from '../views/batch_statistics';

export interface PluginDeps {
  facade: Partial<NativeFacade>;
  store: AppStateStore;
  notices: NotificationCenter;
  settings: SettingsRepository;
  photos: PhotoStorage;
  uploads: UploadQueue;
  pipeline: { retryFailed(): Promise<unknown> };
  clock: Clock;
  capabilities(): RuntimeCapabilities;
  ocrProviders(): readonly string[];
  listedReceipts(): RecentPhotoRecord[];
  applyMirror(mirrored: boolean): void;
  retryRecovery(): Promise<void>;
  chooseDirectory(): Promise<void>;
  prepareOcrProvider(provider: OcrProvider): Promise<void>;
  findReadyOcrProvider(signal: AbortSignal): Promise<string | null>;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

/** A facade command bound to the facade, or none when the facade lacks it. */
function command<K extends keyof NativeFacade>(facade: Partial<NativeFacade>, name: K): NativeFacade[K] | undefined {
  const found = facade[name];
  return typeof found === 'function' ? (found as (...args: unknown[]) => unknown).bind(facade) as NativeFacade[K] : undefined;
}

function upload_credentials(facade: Partial<NativeFacade>): UploadCredentials {
  const has = command(facade, 'hasUploadCredential');
  const set = command(facade, 'setUploadCredential');
  const remove = command(facade, 'deleteUploadCredential');
  return {
    ...(set ? { set: (key: string) => set(key) } : {}),
    ...(remove ? { delete: () => remove() } : {}),
    has: has ?? (() => Promise.reject(make_app_error('CREDENTIAL_UNAVAILABLE', CREDENTIAL_STORE_MISSING_MESSAGE))),
  };
}

export function controller_plugins<T>(deps: PluginDeps): (controller: MainController<T>) => ControllerIntentPlugins {
  return (controller) => {
    const { facade, store, notices, settings, uploads, clock } = deps;
    const host = {
      get ready() { return controller.ready; },
      get repairInProgress() { return controller.repairInProgress; },
      canUpload: () => can_upload(deps.capabilities()),
      canChangeUploadCredential: () =>
        can_change_upload_credential(deps.capabilities(), controller.ready, store.getState().startup),
      isLoggedIn: () => store.getState().auth.status === 'logged-in',
      applyMirror: (mirrored: boolean) => deps.applyMirror(mirrored),
    };
    const persistSettings = (partial: PartialSettings) => controller.persistSettings(partial);
    const diagnostics = { runtimeLog: deps.runtimeLog, log: deps.log };
    const services: RemoteBatchServices = {
      ...(command(facade, 'listRemoteBatches') ? { listRemoteBatches: command(facade, 'listRemoteBatches')! } : {}),
      ...(command(facade, 'listRemoteBatchDocuments')
        ? { listRemoteBatchDocuments: command(facade, 'listRemoteBatchDocuments')! } : {}),
    };

    const realtime = new RealtimeIntents(host, {
      store, notifications: notices, settings,
      ...(command(facade, 'getRecognitionOptions') ? { getRecognitionOptions: command(facade, 'getRecognitionOptions')! } : {}),
    });
    const remote = new RemoteBatchIntents(host, { ...diagnostics, store, notifications: notices, settings, services,
      persistSettings, clock });
    const duplicates = new DuplicateIntents(host, { store, notifications: notices, settings, services, persistSettings, clock });
    const afterAccess = () => {
      void remote.syncRemoteBatches().catch(() => undefined);
      void duplicates.resetDuplicateCheckRemoteCache().catch(() => undefined);
    };
    const credentials = new CredentialIntents({
      credentials: upload_credentials(facade),
      setUploadCredentialConfigured: async (configured) => {
        const saved = await settings.setUploadCredentialConfigured(configured);
        store.setSettings(saved);
        return saved;
      },
      applyUploadSettings: () => uploads.applySettings(),
      resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
      canChangeUploadCredential: host.canChangeUploadCredential,
      isReady: () => controller.ready,
      retryRecovery: () => deps.retryRecovery(),
      onKeyStored: afterAccess,
      onKeyDeleted: async () => {
        await remote.clearRemoteBatchFields();
        await duplicates.enforceDuplicateScopeGuardrail();
      },
      notifySuccess: (message) => notices.notifySuccess(message),
      notifyError: (error) => notices.notifyError(error),
    });
    const account = new AccountIntents(host, {
      ...diagnostics, store, notifications: notices, settings, credentials: upload_credentials(facade),
      credentialChanges: credentials, uploadService: uploads,
      ...(command(facade, 'fetchMe') ? { fetchMe: command(facade, 'fetchMe')! } : {}),
      ...(command(facade, 'openExternalUrl') ? { openExternalUrl: command(facade, 'openExternalUrl')! } : {}),
      resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
      retryRecovery: () => deps.retryRecovery(),
      afterLogin: afterAccess,
      clock,
    });
    const testUploadBaseUrl = command(facade, 'testUploadBaseUrl');
    const uploadIntents = new UploadIntents(host, {
      store, notifications: notices, settings, persistSettings, credentialChanges: credentials,
      testUploadBaseUrl: testUploadBaseUrl ?? (async () => ({ reachable: false, reason: 'unavailable' })),
      uploadService: uploads,
      resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
      afterAddressChange: afterAccess,
    });
    const photoUploads = new PhotoUploadIntents(host, { store, uploadService: uploads });
    const retired = new RetiredUploadSettlement(host, {
      store, notifications: notices, settings, clock,
      settleRetiredUploadOutcome: (path, token, outcome) => deps.photos.settleRetiredUploadOutcome(path, token, outcome),
      ...(services.listRemoteBatchDocuments ? { listRemoteBatchDocuments: services.listRemoteBatchDocuments } : {}),
      ...(command(facade, 'uploadInvoicePhoto') ? {
        uploadRetiredSnapshot: (baseUrl: string, batchNo: string, filePath: string, _invoiceNumber: string,
          realtimeOptions?: Parameters<NativeFacade['uploadInvoicePhoto']>[4]) =>
          command(facade, 'uploadInvoicePhoto')!(baseUrl, batchNo, filePath, upload_dev_log_prefix(clock.now()), realtimeOptions),
      } : {}),
    });
    const cloud: CloudIntentPort = {
      loginWithCredential: (key) => account.loginWithCredential(key),
      logout: () => account.logout(),
      refreshLoginProfile: () => account.refreshLoginProfile(),
      openLoginPage: () => account.openLoginPage(),
      toggleUploadEnabled: (enabled) => uploadIntents.toggleUploadEnabled(enabled),
      toggleAutoUploadSuspect: (enabled) => uploadIntents.toggleAutoUploadSuspect(enabled),
      toggleRealtimeUpload: (enabled, confirm) => realtime.toggleRealtimeUpload(enabled, confirm),
      resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
      updateUploadBaseUrl: (url) => uploadIntents.updateUploadBaseUrl(url),
      confirmUploadPhoto: (path) => photoUploads.confirmUploadPhoto(path),
      ignoreUploadPhoto: (path) => photoUploads.ignoreUploadPhoto(path),
      retryUploadPhoto: (path) => photoUploads.retryUploadPhoto(path),
      retryUploadPhotoNow: (path) => photoUploads.retryUploadPhotoNow(path),
      dismissUploadPauseAlert: () => uploadIntents.dismissUploadPauseAlert(),
      resumePausedUploads: () => uploadIntents.resumePausedUploads(),
      settleRetiredUploadUnknowns: () => retired.settleRetiredUploadUnknowns(),
      createRemoteBatch: (name) => remote.createRemoteBatch(name),
      registerUploadedBatch: (name) => remote.registerUploadedBatch(name),
      syncRemoteBatches: () => remote.syncRemoteBatches(),
      refreshRemoteBatches: () => remote.refreshRemoteBatches(),
      selectRemoteBatch: (batchNo) => remote.selectRemoteBatch(batchNo),
      clearRemoteBatchFields: () => remote.clearRemoteBatchFields(),
      switchToTodayBatch: () => remote.switchToTodayBatch(),
      adoptTodayBatch: () => remote.adoptTodayBatch(),
      getBatchStatistics: () => {
        const name = settings.getSettings().currentBatchName;
        return name ? batch_statistics(name, deps.listedReceipts()) : null;
      },
      toggleDuplicateCheck: (enabled) => duplicates.toggleDuplicateCheck(enabled),
      setDuplicateCheckScope: (scope) => duplicates.setDuplicateCheckScope(scope as Parameters<DuplicateIntents['setDuplicateCheckScope']>[0]),
      setDuplicateCheckWindow: (days) =>
        duplicates.setDuplicateCheckWindow(days as Parameters<DuplicateIntents['setDuplicateCheckWindow']>[0]),
      releaseDuplicateUpload: (path) => photoUploads.releaseDuplicateUpload(path),
      dismissDuplicateAlert: (id) => photoUploads.dismissDuplicateAlert(id),
      dismissAllDuplicateAlerts: () => photoUploads.dismissAllDuplicateAlerts(),
      enforceDuplicateScopeGuardrail: () => duplicates.enforceDuplicateScopeGuardrail(),
      refreshDuplicateCheckCache: () => duplicates.refreshDuplicateCheckCache(),
      resetDuplicateCheckRemoteCache: () => duplicates.resetDuplicateCheckRemoteCache(),
      canUpload: host.canUpload,
      canChangeUploadCredential: host.canChangeUploadCredential,
    };

    const ocr = new OcrIntents(host, {
      store, notifications: notices, settings, persistSettings,
      prepareOcrProvider: (provider) => deps.prepareOcrProvider(provider),
      findReadyOcrProvider: (signal) => deps.findReadyOcrProvider(signal),
      getRuntimeCapabilities: deps.capabilities,
      getOcrProviders: deps.ocrProviders,
      receiptProcessing: deps.pipeline,
    });
    const housekeepingIntents = new HousekeepingIntents(host, {
      store, notifications: notices, settings, persistSettings, getRuntimeCapabilities: deps.capabilities,
      chooseDirectory: () => deps.chooseDirectory(),
      photos: { openDirectory: () => deps.photos.openDirectory(), revealFile: (path) => deps.photos.revealFile(path) },
      retryRecovery: () => deps.retryRecovery(),
    });
    const cleanup = new CleanupIntents(host, {
      store, notifications: notices, settings,
      ...(command(facade, 'cleanOldPhotos') ? { cleanOldPhotos: command(facade, 'cleanOldPhotos')! } : {}),
      ...(command(facade, 'deleteInvalidReceipt') ? { deleteInvalidReceipt: command(facade, 'deleteInvalidReceipt')! } : {}),
    });
    const housekeeping: HousekeepingIntentPort = {
      toggleMirror: (enabled) => housekeepingIntents.toggleMirror(enabled),
      toggleReceiptOcr: (enabled) => ocr.toggleReceiptOcr(enabled),
      setOcrProvider: (provider) => ocr.setOcrProvider(provider as OcrProvider),
      cancelOcrSelection: () => ocr.cancelOcrSelection(),
      retryFailedOcr: () => ocr.retryFailedOcr(),
      canUseOcr: () => ocr.canUseOcr(),
      chooseSaveDirectory: () => housekeepingIntents.chooseSaveDirectory(),
      openSaveDirectory: () => housekeepingIntents.openSaveDirectory(),
      revealPhoto: (path) => housekeepingIntents.revealPhoto(path),
      retryRecovery: () => housekeepingIntents.retryRecovery(),
      cleanOldPhotos: (dryRun) => cleanup.cleanOldPhotos(dryRun),
      autoCleanInvalidRecoveryIssues: () => cleanup.autoCleanInvalidRecoveryIssues(),
    };
    return {
      credentials: {
        setUploadCredential: (key) => credentials.setUploadCredential(key),
        deleteUploadCredential: (rethrow) => credentials.deleteUploadCredential(rethrow),
      },
      cloud, housekeeping,
    };
  };
}

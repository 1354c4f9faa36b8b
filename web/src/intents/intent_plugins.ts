// Builds the intent groups the main controller passes through (credentials, cloud, housekeeping)
// from the modules of each concern, wired to one another: a login starts the batch sync, a
// removed key clears the batch fields and the duplicate scope, every credential change resets
// the real-time mode. Start-up calls this with the controller as the host.
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type {
  CloudIntentPort, ControllerIntentPlugins, HousekeepingIntentPort,
} from '../capture/controller_intent_ports';
import type { Clock } from '../platform/clock';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { UploadRequestOptions, WorkToken } from '../receipts/work_record';
import type { AppSettings, DuplicateScope, OcrProvider, PartialSettings } from '../settings/app_settings';
import type { AppStateStore } from '../state/app_state_store';
import type { NotificationCenter } from '../state/notification_center';
import type { UploadQueue } from '../upload/upload_queue';
import { AccountIntents } from './account_intents';
import { CleanupIntents } from './cleanup_intents';
import { CredentialIntents, type UploadCredentials } from './credential_intents';
import { DuplicateIntents, type DuplicateWindowDays } from './duplicate_intents';
import { HousekeepingIntents } from './housekeeping_intents';
import { can_change_upload_credential, can_upload, type IntentDiagnostics } from './intent_support';
import { OcrIntents } from './ocr_intents';
import { PhotoUploadIntents } from './photo_upload_intents';
import { RealtimeIntents } from './realtime_intents';
import { RemoteBatchIntents } from './remote_batch_intents';
import { RetiredUploadSettlement } from './retired_upload_settlement';
import { UploadIntents } from './upload_intents';

/** What the controller lends: its readiness, its repair flag and the one way settings are saved. */
export interface IntentPluginHost {
  readonly ready: boolean;
  readonly repairInProgress: boolean;
  persistSettings(partial: PartialSettings): Promise<boolean>;
}

export interface IntentPluginDependencies extends IntentDiagnostics {
  store: AppStateStore;
  notifications: Pick<NotificationCenter, 'notifyInfo' | 'notifySuccess' | 'notifyWarning' | 'notifyError' | 'dismissActive'>;
  settings: {
    getSettings(): AppSettings;
    update(partial: PartialSettings): Promise<AppSettings>;
    setUploadCredentialConfigured(configured: boolean): Promise<AppSettings>;
    applyTransientUploadBaseUrl(address: string): Promise<AppSettings>;
  };
  clock: Pick<Clock, 'now'>;
  getRuntimeCapabilities(): RuntimeCapabilities;
  getOcrProviders(): readonly string[];
  uploadCredentials: UploadCredentials;
  fetchMe?: (baseUrl: string, devLogPrefix: string) => Promise<unknown>;
  getRecognitionOptions?: (baseUrl: string) => Promise<unknown>;
  testUploadBaseUrl?: (baseUrl: string) => Promise<unknown>;
  listRemoteBatches?: (baseUrl: string, createdAfter: string | null, devLogPrefix: string) => Promise<unknown>;
  listRemoteBatchDocuments?: (baseUrl: string, batchNo: string, devLogPrefix: string) => Promise<unknown>;
  openExternalUrl?: (url: string) => Promise<void>;
  settleRetiredUploadOutcome?: (metadataPath: string, token: WorkToken, outcome: 'uploaded' | 'failed') => Promise<unknown>;
  uploadRetiredSnapshot?: (baseUrl: string, batchNo: string, filePath: string, invoiceNumber: string,
    realtime?: UploadRequestOptions) => Promise<unknown>;
  uploadService: Pick<UploadQueue, 'confirmUpload' | 'ignoreUpload' | 'retryUpload' | 'retryNow' | 'pauseForLogout' |
    'resumeAdmission' | 'resumeLogoutPaused' | 'applySettings'>;
  retryRecovery(): Promise<unknown> | unknown;
  batchStatistics?: (batchName: string, records: readonly RecentPhotoRecord[]) => unknown;
  prepareOcrProvider(provider: OcrProvider): Promise<unknown> | unknown;
  findReadyOcrProvider(signal: AbortSignal): Promise<string | null>;
  receiptProcessing: { retryFailed(): Promise<unknown> | unknown };
  chooseDirectory(): Promise<unknown> | unknown;
  photos: { openDirectory(): Promise<void>; revealFile(path: string): Promise<void> };
  cleanOldPhotos?: (directory: string, days: number, dryRun: boolean) => Promise<unknown>;
  /** Mirrors the preview element. */
  applyMirror(mirrored: boolean): void;
}

/** How the cloud intents see the controller: its readiness, and what the runtime and the login allow. */
interface CloudHost {
  readonly ready: boolean;
  canUpload(): boolean;
  canChangeUploadCredential(): boolean;
  isLoggedIn(): boolean;
}

/** What every group is built over: the dependencies, the controller and its one way to save settings. */
interface IntentWiring {
  host: IntentPluginHost;
  deps: IntentPluginDependencies;
  persistSettings(partial: PartialSettings): Promise<boolean>;
  retryRecovery(): Promise<void>;
  diagnostics: IntentDiagnostics;
}

/** The remote batches, the duplicate check and the real-time mode, which a new key or address resets. */
interface RemoteIntents {
  realtime: RealtimeIntents;
  batches: RemoteBatchIntents;
  duplicates: DuplicateIntents;
  /** A login, a stored key or a new address: the batches sync again and the duplicate cache starts over. */
  afterNewKey(): void;
}

interface CloudIntents extends RemoteIntents {
  credentials: CredentialIntents;
  account: AccountIntents;
  uploads: UploadIntents;
  photos: PhotoUploadIntents;
  retired: RetiredUploadSettlement;
}

function cloud_host({ host, deps }: IntentWiring): CloudHost {
  const { store } = deps;
  return {
    get ready() { return host.ready; },
    canUpload: () => can_upload(deps.getRuntimeCapabilities()),
    canChangeUploadCredential: () =>
      can_change_upload_credential(deps.getRuntimeCapabilities(), host.ready, store.getState().startup),
    isLoggedIn: () => store.getState().auth.status === 'logged-in',
  };
}

function build_remote_intents(wiring: IntentWiring, cloudHost: CloudHost): RemoteIntents {
  const { deps, persistSettings } = wiring;
  const { store, notifications, settings, clock } = deps;
  const services = {
    ...(deps.listRemoteBatches ? { listRemoteBatches: deps.listRemoteBatches } : {}),
    ...(deps.listRemoteBatchDocuments ? { listRemoteBatchDocuments: deps.listRemoteBatchDocuments } : {}),
  };
  const realtime = new RealtimeIntents(cloudHost, {
    store, notifications, settings, ...(deps.getRecognitionOptions ? { getRecognitionOptions: deps.getRecognitionOptions } : {}),
  });
  const batches = new RemoteBatchIntents(cloudHost, {
    ...wiring.diagnostics, store, notifications, settings, services, persistSettings, clock,
    ...(deps.batchStatistics ? { batchStatistics: deps.batchStatistics } : {}),
    getRecentPhotos: () => store.getState().recentPhotos as RecentPhotoRecord[],
  });
  const duplicates = new DuplicateIntents(cloudHost, { store, notifications, settings, services, persistSettings, clock });
  const afterNewKey = () => {
    void batches.syncRemoteBatches();
    void duplicates.resetDuplicateCheckRemoteCache();
  };
  return { realtime, batches, duplicates, afterNewKey };
}

/** The key's store: a removed key clears the batch fields and the duplicate scope; every change resets the real-time mode. */
function build_credential_intents(wiring: IntentWiring, cloudHost: CloudHost, remote: RemoteIntents): CredentialIntents {
  const { host, deps } = wiring;
  const { store, notifications, settings } = deps;
  return new CredentialIntents({
    credentials: deps.uploadCredentials,
    setUploadCredentialConfigured: async (configured) => {
      const saved = await settings.setUploadCredentialConfigured(configured);
      store.setSettings(saved);
      return saved;
    },
    applyUploadSettings: () => deps.uploadService.applySettings(),
    resetRealtimeUpload: () => remote.realtime.resetRealtimeUpload(),
    canChangeUploadCredential: cloudHost.canChangeUploadCredential,
    isReady: () => host.ready,
    retryRecovery: wiring.retryRecovery,
    onKeyStored: remote.afterNewKey,
    onKeyDeleted: async () => {
      await remote.batches.clearRemoteBatchFields();
      await remote.duplicates.enforceDuplicateScopeGuardrail();
    },
    notifySuccess: (message) => { notifications.notifySuccess(message); },
    notifyError: (error) => { notifications.notifyError(error); },
  });
}

function build_cloud_intents(wiring: IntentWiring): { cloudHost: CloudHost; intents: CloudIntents } {
  const { deps, persistSettings } = wiring;
  const { store, notifications, settings, clock } = deps;
  const cloudHost = cloud_host(wiring);
  const remote = build_remote_intents(wiring, cloudHost);
  const { realtime } = remote;
  const credentials = build_credential_intents(wiring, cloudHost, remote);
  const account = new AccountIntents(cloudHost, {
    ...wiring.diagnostics, store, notifications, settings, credentials: deps.uploadCredentials, credentialChanges: credentials,
    ...(deps.fetchMe ? { fetchMe: deps.fetchMe } : {}),
    ...(deps.openExternalUrl ? { openExternalUrl: deps.openExternalUrl } : {}),
    uploadService: deps.uploadService, resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
    retryRecovery: wiring.retryRecovery, afterLogin: remote.afterNewKey, clock,
  });
  const uploads = new UploadIntents(cloudHost, {
    store, notifications, settings, persistSettings, credentialChanges: credentials,
    ...(deps.testUploadBaseUrl ? { testUploadBaseUrl: deps.testUploadBaseUrl } : {}),
    uploadService: deps.uploadService, resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
    afterAddressChange: remote.afterNewKey,
  });
  const photos = new PhotoUploadIntents(cloudHost, { store, uploadService: deps.uploadService });
  const retired = new RetiredUploadSettlement(cloudHost, {
    store, notifications, settings, clock,
    ...(deps.settleRetiredUploadOutcome ? { settleRetiredUploadOutcome: deps.settleRetiredUploadOutcome } : {}),
    ...(deps.listRemoteBatchDocuments ? { listRemoteBatchDocuments: deps.listRemoteBatchDocuments } : {}),
    ...(deps.uploadRetiredSnapshot ? { uploadRetiredSnapshot: deps.uploadRetiredSnapshot } : {}),
  });
  return { cloudHost, intents: { ...remote, credentials, account, uploads, photos, retired } };
}

function cloud_port(cloudHost: CloudHost, intents: CloudIntents): CloudIntentPort {
  const { realtime, batches, duplicates, account, uploads, photos, retired } = intents;
  return {
    loginWithCredential: (key) => account.loginWithCredential(key),
    logout: () => account.logout(),
    refreshLoginProfile: () => account.refreshLoginProfile(),
    openLoginPage: () => account.openLoginPage(),
    toggleUploadEnabled: (enabled) => uploads.toggleUploadEnabled(enabled),
    toggleAutoUploadSuspect: (enabled) => uploads.toggleAutoUploadSuspect(enabled),
    toggleRealtimeUpload: (enabled, confirm) => realtime.toggleRealtimeUpload(enabled, confirm),
    resetRealtimeUpload: () => realtime.resetRealtimeUpload(),
    updateUploadBaseUrl: (url) => uploads.updateUploadBaseUrl(url),
    confirmUploadPhoto: (path) => photos.confirmUploadPhoto(path),
    ignoreUploadPhoto: (path) => photos.ignoreUploadPhoto(path),
    retryUploadPhoto: (path) => photos.retryUploadPhoto(path),
    retryUploadPhotoNow: (path) => photos.retryUploadPhotoNow(path),
    dismissUploadPauseAlert: () => uploads.dismissUploadPauseAlert(),
    resumePausedUploads: () => uploads.resumePausedUploads(),
    settleRetiredUploadUnknowns: () => retired.settleRetiredUploadUnknowns(),
    createRemoteBatch: (name) => batches.createRemoteBatch(name),
    registerUploadedBatch: (name) => batches.registerUploadedBatch(name),
    syncRemoteBatches: () => batches.syncRemoteBatches(),
    refreshRemoteBatches: () => batches.refreshRemoteBatches(),
    selectRemoteBatch: (batchNo) => batches.selectRemoteBatch(batchNo),
    clearRemoteBatchFields: () => batches.clearRemoteBatchFields().catch(() => undefined),
    switchToTodayBatch: () => batches.switchToTodayBatch(),
    adoptTodayBatch: () => batches.adoptTodayBatch(),
    getBatchStatistics: () => batches.getBatchStatistics(),
    toggleDuplicateCheck: (enabled) => duplicates.toggleDuplicateCheck(enabled),
    // Anything else is refused by the settings validation with its own notice.
    setDuplicateCheckScope: (scope) => duplicates.setDuplicateCheckScope(scope as DuplicateScope),
    setDuplicateCheckWindow: (days) => duplicates.setDuplicateCheckWindow(days as DuplicateWindowDays),
    releaseDuplicateUpload: (path) => photos.releaseDuplicateUpload(path),
    dismissDuplicateAlert: (id) => photos.dismissDuplicateAlert(id),
    dismissAllDuplicateAlerts: () => photos.dismissAllDuplicateAlerts(),
    enforceDuplicateScopeGuardrail: () => duplicates.enforceDuplicateScopeGuardrail(),
    refreshDuplicateCheckCache: () => duplicates.refreshDuplicateCheckCache(),
    resetDuplicateCheckRemoteCache: () => duplicates.resetDuplicateCheckRemoteCache(),
    canUpload: cloudHost.canUpload,
    canChangeUploadCredential: cloudHost.canChangeUploadCredential,
  };
}

/** The OCR engine choice, the save folder and its photos, the mirror and the clean-up of old photos. */
function housekeeping_port(wiring: IntentWiring): HousekeepingIntentPort {
  const { host, deps, persistSettings } = wiring;
  const { store, notifications, settings } = deps;
  const ocr = new OcrIntents(host, {
    store, notifications, settings, persistSettings, prepareOcrProvider: deps.prepareOcrProvider,
    findReadyOcrProvider: deps.findReadyOcrProvider, getRuntimeCapabilities: deps.getRuntimeCapabilities,
    getOcrProviders: deps.getOcrProviders, receiptProcessing: deps.receiptProcessing,
  });
  const folders = new HousekeepingIntents({
    get ready() { return host.ready; },
    get repairInProgress() { return host.repairInProgress; },
    applyMirror: deps.applyMirror,
  }, {
    store, notifications, settings, persistSettings, getRuntimeCapabilities: deps.getRuntimeCapabilities,
    chooseDirectory: deps.chooseDirectory, photos: deps.photos, retryRecovery: deps.retryRecovery,
  });
  const cleanup = new CleanupIntents(host, {
    store, notifications, settings,
    ...(deps.cleanOldPhotos ? { cleanOldPhotos: deps.cleanOldPhotos } : {}),
  });
  return {
    toggleMirror: (enabled) => folders.toggleMirror(enabled),
    toggleReceiptOcr: (enabled) => ocr.toggleReceiptOcr(enabled),
    setOcrProvider: (provider) => ocr.setOcrProvider(provider as OcrProvider),
    cancelOcrSelection: () => ocr.cancelOcrSelection(),
    retryFailedOcr: () => ocr.retryFailedOcr(),
    canUseOcr: () => ocr.canUseOcr(),
    chooseSaveDirectory: () => folders.chooseSaveDirectory(),
    openSaveDirectory: () => folders.openSaveDirectory(),
    revealPhoto: (path) => folders.revealPhoto(path),
    retryRecovery: () => folders.retryRecovery(),
    cleanOldPhotos: (dryRun) => cleanup.cleanOldPhotos(dryRun),
  };
}

export function build_intent_plugins(host: IntentPluginHost, deps: IntentPluginDependencies): Required<ControllerIntentPlugins> {
  const wiring: IntentWiring = {
    host, deps,
    persistSettings: (partial) => host.persistSettings(partial),
    retryRecovery: async () => { await deps.retryRecovery(); },
    diagnostics: { runtimeLog: deps.runtimeLog, log: deps.log },
  };
  const { cloudHost, intents } = build_cloud_intents(wiring);
  return {
    credentials: {
      setUploadCredential: (key) => intents.credentials.setUploadCredential(key),
      deleteUploadCredential: (rethrow) => intents.credentials.deleteUploadCredential(rethrow),
    },
    cloud: cloud_port(cloudHost, intents),
    housekeeping: housekeeping_port(wiring),
  };
}

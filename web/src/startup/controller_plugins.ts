// The intent groups the main controller passes through, over this application's facade: where
// the facade lacks a command the intents get none and answer with their own refusal, and the
// credential store without its commands refuses as unavailable.
import { make_app_error } from '../bridge/app_error';
import type { NativeFacade } from '../bridge/native_facade';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { ControllerIntentPlugins } from '../capture/controller_intent_ports';
import type { MainController } from '../capture/main_controller';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import { CREDENTIAL_STORE_MISSING_MESSAGE, type UploadCredentials } from '../intents/credential_intents';
import { build_intent_plugins } from '../intents/intent_plugins';
import type { Clock } from '../platform/clock';
import type { PhotoStorage } from '../receipts/photo_storage';
import { photo_path_of_sidecar } from '../receipts/recent_photo_record';
import type { OcrProvider } from '../settings/app_settings';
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
  /** Told of each receipt whose retired upload was settled: its copy may now be freed. */
  snapshots?: { request(photoPath: string): void };
  /** Reads a folder again after a clean-up removed receipts from it. */
  recountFolder?(folder: string): Promise<void>;
  clock: Clock;
  capabilities(): RuntimeCapabilities;
  ocrProviders(): readonly string[];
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

/** The optional commands the intents take, each only when the facade has it. */
function offered<K extends keyof NativeFacade>(facade: Partial<NativeFacade>, ...names: K[]): Partial<Pick<NativeFacade, K>> {
  const found: Partial<Pick<NativeFacade, K>> = {};
  for (const name of names) {
    const bound = command(facade, name);
    if (bound) found[name] = bound;
  }
  return found;
}

function upload_credentials(facade: Partial<NativeFacade>): UploadCredentials {
  const has = command(facade, 'hasUploadCredential');
  const set = command(facade, 'setUploadCredential');
  const remove = command(facade, 'deleteUploadCredential');
  return {
    ...(set ? { set } : {}),
    ...(remove ? { delete: remove } : {}),
    has: has ?? (() => Promise.reject(make_app_error('CREDENTIAL_UNAVAILABLE', CREDENTIAL_STORE_MISSING_MESSAGE))),
  };
}

export function controller_plugins<T>(deps: PluginDeps): (controller: MainController<T>) => ControllerIntentPlugins {
  const { facade, clock } = deps;
  const upload = command(facade, 'uploadInvoicePhoto');
  const clean = command(facade, 'cleanOldPhotos');
  return (controller) => build_intent_plugins(controller, {
    runtimeLog: deps.runtimeLog, log: deps.log,
    store: deps.store, notifications: deps.notices, settings: deps.settings, clock,
    getRuntimeCapabilities: deps.capabilities, getOcrProviders: deps.ocrProviders,
    uploadCredentials: upload_credentials(facade),
    ...offered(facade, 'fetchMe', 'getRecognitionOptions', 'testUploadBaseUrl', 'listRemoteBatches',
      'listRemoteBatchDocuments', 'openExternalUrl'),
    // What a clean-up removed no longer counts against the folder's budgets.
    ...(clean ? {
      cleanOldPhotos: async (directory: string, days: number, dryRun: boolean) => {
        const answer = await clean(directory, days, dryRun);
        if (!dryRun) await deps.recountFolder?.(directory);
        return answer;
      },
    } : {}),
    settleRetiredUploadOutcome: async (path, token, outcome) => {
      const settled = await deps.photos.settleRetiredUploadOutcome(path, token, outcome);
      deps.snapshots?.request(photo_path_of_sidecar(path));
      return settled;
    },
    // The queue's own upload: one request in flight, and the same operation, log and warnings.
    ...(upload ? {
      uploadRetiredSnapshot: (baseUrl: string, batchNo: string, filePath: string, invoiceNumber: string,
        realtime?: Parameters<NativeFacade['uploadInvoicePhoto']>[4]) =>
        deps.uploads.uploadRetired({ baseUrl, batchNo, realtime: realtime ?? null }, filePath, invoiceNumber),
    } : {}),
    uploadService: deps.uploads,
    retryRecovery: () => deps.retryRecovery(),
    batchStatistics: batch_statistics,
    prepareOcrProvider: (provider) => deps.prepareOcrProvider(provider),
    findReadyOcrProvider: (signal) => deps.findReadyOcrProvider(signal),
    receiptProcessing: deps.pipeline,
    chooseDirectory: () => deps.chooseDirectory(),
    photos: { openDirectory: () => deps.photos.openDirectory(), revealFile: (path) => deps.photos.revealFile(path) },
    applyMirror: deps.applyMirror,
  });
}

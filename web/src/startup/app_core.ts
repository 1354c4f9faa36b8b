// The parts every other component of the application is built over: the command facade, the
// runtime log and the page hooks, the operation tracker, the state store, the notices and the
// settings with their effective reading (what the runtime can actually do).
import { error_code_of } from '../bridge/app_error';
import { CommandInvoker } from '../bridge/invoke_command';
import { create_native_facade, type NativeFacade } from '../bridge/native_facade';
import { make_page_stamp, OperationIdSource } from '../bridge/operation_ids';
import {
  initial_capabilities, select_command_facade, type RuntimeCapabilities, type RuntimeKind,
} from '../bridge/runtime_capabilities';
import { create_browser_native } from '../browser/browser_command_facade';
import { DetailedLogging } from '../diagnostics/detailed_logging';
import { install_diagnostics_hooks } from '../diagnostics/diagnostics_hooks';
import { OperationTracker } from '../diagnostics/operation_tracker';
import { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import type { NativeBridge } from '../platform/native_bridge';
import type { PagePlatform } from '../platform/page_platform';
import type { AppSettings } from '../settings/app_settings';
import { SettingsRepository } from '../settings/settings_repository';
import { AppStateStore } from '../state/app_state_store';
import { NotificationCenter } from '../state/notification_center';

/** The facade over the page's bridge; without a bridge every command fails as unavailable. */
export function page_command_facade(bridge: NativeBridge | null, log: RuntimeLogQueue, clock: Clock, ids: IdSource): NativeFacade {
  const operationIds = new OperationIdSource(make_page_stamp(clock.now(), ids.random()));
  return create_native_facade(new CommandInvoker(bridge, operationIds, log, clock), ids);
}

/**
 * The facade for the page: over the desktop bridge when there is one, else the browser-only store
 * (its absent commands are tested before every use), else one whose every command is unavailable.
 */
export function select_page_facade(platform: PagePlatform, log: RuntimeLogQueue): NativeFacade {
  const { bridge, clock, ids, indexedDb } = platform;
  return select_command_facade<NativeFacade, NativeFacade>(initial_capabilities(bridge !== null), {
    native: () => page_command_facade(bridge, log, clock, ids),
    browser: () => indexedDb === null
      ? page_command_facade(null, log, clock, ids)
      : create_browser_native({ indexedDb, locks: platform.locks, localStorage: platform.storage, clock, ids }) as
        unknown as NativeFacade,
  });
}

/** A log queue over a facade that may not exist yet (the facade needs the queue for its own records). */
export function runtime_log_queue(facade: () => Pick<NativeFacade, 'runtimeLog'> | null, detailed: DetailedLogging,
  clock: Clock): RuntimeLogQueue {
  return new RuntimeLogQueue(async (events) => {
    const target = facade();
    if (typeof target?.runtimeLog === 'function') await target.runtimeLog(events);
  }, detailed, clock);
}

/** Upload only over the native command, recognition only with native providers. */
const effective_upload_enabled = (enabled: boolean, capabilities: RuntimeCapabilities) =>
  enabled && capabilities.uploadTransport === 'native-command';

export function effective_settings(settings: AppSettings, capabilities: RuntimeCapabilities): AppSettings {
  return {
    ...settings,
    uploadEnabled: effective_upload_enabled(settings.uploadEnabled, capabilities),
    receiptOcrEnabled: settings.receiptOcrEnabled && capabilities.ocrProviders === 'native',
  };
}

/** The effective settings the upload queue reads for every receipt, without a copy of them all. */
export function effective_upload_settings(settings: Pick<SettingsRepository, 'setting'>, capabilities: RuntimeCapabilities):
Pick<AppSettings, 'uploadEnabled' | 'uploadCredentialConfigured' | 'uploadBaseUrl' | 'autoUploadSuspect'> {
  return {
    uploadEnabled: effective_upload_enabled(settings.setting('uploadEnabled'), capabilities),
    uploadCredentialConfigured: settings.setting('uploadCredentialConfigured'),
    uploadBaseUrl: settings.setting('uploadBaseUrl'),
    autoUploadSuspect: settings.setting('autoUploadSuspect'),
  };
}

export interface CoreOptions {
  facade?: NativeFacade;
  tracker?: OperationTracker;
}

export interface AppCore {
  readonly facade: NativeFacade;
  /** The handshake's expectation; none with an injected facade. */
  readonly expectedKind: RuntimeKind | undefined;
  readonly log: RuntimeLogQueue;
  readonly detailed: DetailedLogging;
  readonly tracker: OperationTracker;
  readonly store: AppStateStore;
  readonly notices: NotificationCenter;
  readonly settings: SettingsRepository;
  capabilities: RuntimeCapabilities;
  removeHooks(): void;
  track<T>(name: string, work: () => Promise<T>): Promise<T>;
  effectiveSettings(): AppSettings;
}

export function build_app_core(root: Element, platform: PagePlatform, options: CoreOptions): AppCore {
  const { bridge, clock } = platform;
  const detailed = new DetailedLogging();
  let facade: NativeFacade | null = options.facade ?? null;
  const log = runtime_log_queue(() => facade, detailed, clock);
  facade ??= select_page_facade(platform, log);
  const chosen = facade;
  log.record({ event: 'bootstrap', phase: 'start' });
  const heartbeat = (visible: boolean) =>
    typeof chosen.runtimeHeartbeat === 'function' ? chosen.runtimeHeartbeat(visible) : Promise.resolve(null);
  const removeHooks = install_diagnostics_hooks(log, heartbeat, root,
    { window: platform.window, document: platform.document, userAgent: platform.webViewInfo.userAgent }, detailed, clock);

  const tracker = options.tracker ?? new OperationTracker(() => clock.monotonic());
  tracker.setSink((event) => {
    if (event.name !== 'ocr' && event.name !== 'upload') log.diagnostic(event);
  });
  const store = new AppStateStore();
  const injected = options.facade !== undefined;
  const notices = new NotificationCenter(store, clock,
    { storageBackend: injected ? 'unknown' : bridge ? 'native' : 'browser' });
  const settings = new SettingsRepository({ load: () => chosen.loadSettings(), save: (json) => chosen.saveSettings(json) },
    platform.webViewInfo);

  const core: AppCore = {
    facade: chosen,
    expectedKind: injected ? undefined : bridge ? 'native' : 'browser',
    log, detailed, tracker, store, notices, settings,
    capabilities: initial_capabilities(bridge !== null),
    removeHooks,
    async track(name, work) {
      const operation = tracker.start(name);
      try {
        const result = await work();
        operation.finish('success');
        return result;
      } catch (error) {
        const errorCode = error_code_of(error);
        operation.finish('failure', errorCode === undefined ? {} : { errorCode });
        throw error;
      }
    },
    effectiveSettings: () => effective_settings(settings.getSettings(), core.capabilities),
  };
  return core;
}

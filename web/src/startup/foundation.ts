// The first start-up of the page: the bridge, then diagnostics, then the capability handshake,
// then the settings. The whole start-up grows from here.
import { to_app_error, type AppError } from '../bridge/app_error';
import { CommandInvoker } from '../bridge/invoke_command';
import { create_native_facade, type NativeFacade } from '../bridge/native_facade';
import { make_page_stamp, OperationIdSource } from '../bridge/operation_ids';
import { initial_capabilities, probe_runtime_capabilities, type RuntimeCapabilities } from '../bridge/runtime_capabilities';
import { DetailedLogging } from '../diagnostics/detailed_logging';
import { install_diagnostics_hooks } from '../diagnostics/diagnostics_hooks';
import { OperationTracker } from '../diagnostics/operation_tracker';
import { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import type { NativeBridge } from '../platform/native_bridge';
import { SettingsRepository } from '../settings/settings_repository';
import { AppStateStore } from '../state/app_state_store';
import { NotificationCenter } from '../state/notification_center';
import { run_startup_stage, StartupStages } from './startup_stage';

export interface FoundationPage {
  readonly window: Window;
  readonly document: Document;
  readonly userAgent: string;
  readonly root: Element;
}

export interface FoundationDeps {
  readonly bridge: NativeBridge | null;
  readonly clock: Clock;
  readonly ids: IdSource;
  readonly page: FoundationPage;
  /** Shows the running stage's label (the start-up status line). */
  readonly showLabel: (label: string) => void;
}

export interface Foundation {
  readonly facade: NativeFacade;
  readonly log: RuntimeLogQueue;
  readonly tracker: OperationTracker;
  readonly store: AppStateStore;
  readonly notices: NotificationCenter;
  readonly settings: SettingsRepository;
  capabilities: RuntimeCapabilities;
  /** Runs the start-up; settles with the error that stopped it, or null when ready. */
  initialize(): Promise<AppError | null>;
  shutdown(): void;
}

export function build_foundation(deps: FoundationDeps): Foundation {
  const { bridge, clock, ids, page } = deps;
  const detailed = new DetailedLogging();
  const log = new RuntimeLogQueue(bridge ? async (events) => { await bridge.invoke('runtime_log', { events }); } : null,
    detailed, clock);
  const invoker = new CommandInvoker(bridge, new OperationIdSource(make_page_stamp(clock.now(), ids.random())), log, clock);
  const facade = create_native_facade(invoker, ids);
  const tracker = new OperationTracker(() => clock.monotonic(), (event) => {
    if (event.name !== 'ocr' && event.name !== 'upload') log.diagnostic(event);
  });
  const uninstall = install_diagnostics_hooks(log, (visible) => facade.runtimeHeartbeat(visible), page.root,
    page, detailed, clock);
  const store = new AppStateStore();
  const notices = new NotificationCenter(store, clock, { storageBackend: bridge ? 'native' : 'browser' });
  const settings = new SettingsRepository({ load: () => facade.loadSettings(), save: (json) => facade.saveSettings(json) });
  const stageDeps = { log, clock, showLabel: deps.showLabel };

  const foundation: Foundation = {
    facade, log, tracker, store, notices, settings,
    capabilities: initial_capabilities(bridge !== null),
    async initialize() {
      store.setStartup({ status: 'loading', errorCode: null, recovery: null });
      try {
        foundation.capabilities = await run_startup_stage(StartupStages.runtime,
          () => probe_runtime_capabilities(facade, clock, bridge ? 'native' : 'browser'), stageDeps);
        notices.setStorageBackend(foundation.capabilities.filePersistence === 'indexeddb' ? 'browser' : 'native');
        store.setSettings(await run_startup_stage(StartupStages.settings, () => settings.load({ strict: true }), stageDeps));
        store.setStartup({ status: 'ready', errorCode: null, recovery: null });
        return null;
      } catch (error) {
        const failure = to_app_error(error);
        store.setStartup({ status: 'failed', errorCode: failure.code, recovery: null });
        notices.notifyError(failure, { operation: 'recovery' });
        return failure;
      }
    },
    shutdown() {
      uninstall();
      notices.dispose();
      log.dispose();
      store.setStartup({ ...store.getState().startup, status: 'disposed' });
    },
  };
  return foundation;
}

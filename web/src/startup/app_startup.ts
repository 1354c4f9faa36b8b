// The start-up run over the parts built before it: the runtime handshake, the settings, the
// credential, the OCR engines, the save folder and its recovery, then the queues and the camera.
// What a stage learns goes to the view and to the session here.
import { make_app_error } from '../bridge/app_error';
import { initial_capabilities, probe_runtime_capabilities } from '../bridge/runtime_capabilities';
import { CREDENTIAL_STORE_MISSING_MESSAGE } from '../intents/credential_intents';
import { list_ocr_providers } from '../ocr/provider_selector';
import type { PagePlatform } from '../platform/page_platform';
import { ReceiptRecovery } from '../receipts/receipt_recovery';
import type { UpdateController } from '../update/update_controller';
import type { AppShell } from '../views/shell';
import { hand_current_stream, type AppController } from './app_controller';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import type { CameraStack } from './camera_stack';
import type { CaptureStack } from './capture_stack';
import type { ProviderReadiness } from './provider_readiness';
import type { ReceiptStack } from './receipt_stack';
import { StartupRun, type StartupServices } from './startup_run';

export interface AppStartupDeps {
  platform: PagePlatform;
  core: AppCore;
  session: AppSession;
  ui: AppShell;
  updates: Pick<UpdateController, 'start'>;
  readiness: ProviderReadiness;
  receipts: ReceiptStack;
  camera: CameraStack;
  capture: Pick<CaptureStack, 'coordinator'>;
  controller: AppController;
  /** One time limit for every stage. */
  stageLimitMs?: number;
}

// A task after the next painted frame: a zero-delay timer set from the frame's callback. A
// page that paints no frames (hidden) runs it after a short wait instead.
function after_next_paint(platform: Pick<PagePlatform, 'animationFrames' | 'clock'>, work: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    platform.clock.clearTimeout(fallback);
    work();
  };
  const fallback = platform.clock.setTimeout(run, 250);
  platform.animationFrames.request(() => {
    platform.clock.setTimeout(run, 0);
  });
}

function runtime_services(deps: AppStartupDeps): StartupServices['runtime'] {
  const { platform, core, session, ui, updates } = deps;
  return {
    probe: () => probe_runtime_capabilities(core.facade, platform.clock, core.expectedKind),
    adopt: (capabilities) => {
      core.capabilities = capabilities;
      void updates.start();
      core.notices.setStorageBackend(capabilities.filePersistence === 'indexeddb' ? 'browser' : 'native');
      ui.setRuntimeCapabilities(capabilities);
    },
    resetToNone: () => {
      core.capabilities = initial_capabilities(platform.bridge !== null);
      session.adoptOcrProviders(['none']);
      ui.setRuntimeCapabilities(core.capabilities);
      ui.setSupportedOcrProviders(session.ocrProviders());
    },
    current: () => core.capabilities,
  };
}

function controller_services(controller: AppController, deps: AppStartupDeps): StartupServices['controller'] {
  const { coordinator } = deps.capture;
  return {
    configureSettings: (loaded) => controller.configureSettings(loaded),
    adoptTodayBatch: () => controller.adoptTodayBatch(),
    refreshLoginProfile: () => controller.refreshLoginProfile(),
    enforceDuplicateScope: () => controller.enforceDuplicateScopeGuardrail(),
    refreshRemoteDuplicateCache: () => controller.refreshDuplicateCheckCache(),
    reapplyUploadSettings: () => deps.receipts.uploads.applySettings(),
    settleRetiredUploadUnknowns: () => controller.settleRetiredUploadUnknowns(),
    captureBusy: () => {
      const phase = coordinator.getState();
      return phase === 'capturing' || phase === 'saving';
    },
  };
}

export function build_startup_run(deps: AppStartupDeps): StartupRun {
  const { platform, core, session, ui, readiness, receipts, camera, controller } = deps;
  const { facade, store, notices, settings, log } = core;
  const { clock } = platform;
  const { photos, pipeline, uploads, recent } = receipts;
  return new StartupRun({
    clock, log, showLabel: (label) => ui.setStartupStage(label),
    ...(deps.stageLimitMs !== undefined ? { stageLimitMs: deps.stageLimitMs } : {}),
    store, notices,
    runtime: runtime_services(deps),
    settings: {
      loadStrict: () => settings.load({ strict: true }),
      current: () => settings.getSettings(),
      writeBranch: () => store.setSettings(settings.getSettings()),
      setUploadCredentialConfigured: (configured) => settings.setUploadCredentialConfigured(configured),
    },
    credentials: {
      hasUploadCredential: () => typeof facade.hasUploadCredential === 'function'
        ? facade.hasUploadCredential()
        : Promise.reject(make_app_error('CREDENTIAL_UNAVAILABLE', CREDENTIAL_STORE_MISSING_MESSAGE)),
      presenceRevision: () => settings.getCredentialPresenceRevision(),
    },
    providers: {
      list: () => list_ocr_providers(facade, clock),
      adopt: (providers) => {
        session.adoptOcrProviders(providers);
        ui.setSupportedOcrProviders(session.ocrProviders());
      },
    },
    readiness,
    storage: {
      resolveDirectory: () => photos.resolveDirectory(),
      applyDirectory: (folder) => photos.applyDirectorySelection(folder),
      chooseSaveDirectory: () => facade.chooseSaveDirectory(),
      pickerAvailable: () => core.capabilities.chooseDirectory,
      shareScans: () => photos.shareScans(),
    },
    recover: (folder, loaded, providers, isCurrent) =>
      new ReceiptRecovery({ storage: photos, log: log.record.bind(log), yieldToEventLoop: platform.yieldToEventLoop })
        .recover(folder, loaded, providers, isCurrent),
    track: (name, work) => core.track(name, work),
    pipeline,
    uploads,
    snapshots: receipts.snapshots,
    capacity: receipts.capacity,
    recent,
    controller: controller_services(controller, deps),
    camera: {
      startDeviceWatch: () => camera.devices.startDeviceWatch(),
      stopSampler: () => camera.sampler.stop(),
      handCurrentStream: () => hand_current_stream(camera, controller, notices),
    },
    backlog: () => receipts.backlog(),
    afterPaint: (work) => after_next_paint(platform, work),
  });
}

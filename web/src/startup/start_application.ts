// The composition root of the page: every component is built once here, in a fixed order and
// without waiting, and wired to the others; the start-up, the update installation and the
// shutdown are the only things that run. Platform pieces come from the page unless injected.
import { make_app_error, to_app_error } from '../bridge/app_error';
import type { NativeFacade } from '../bridge/native_facade';
import { initial_capabilities, probe_runtime_capabilities } from '../bridge/runtime_capabilities';
import type { CapturedFrame } from '../camera/frame_sample';
import type { CameraMediaSource } from '../camera/media_types';
import { CaptureCoordinator } from '../capture/capture_coordinator';
import { MainController } from '../capture/main_controller';
import { pipeline_receipt_editor } from '../capture/receipt_processing_port';
import { receipt_tracker_settings } from '../capture/receipt_tracker_settings';
import { AlwaysPassDetector, DocumentGate } from '../detect/document_gate';
import { PaperDetector } from '../detect/paper_detector';
import { ReceiptTracker } from '../detect/receipt_tracker';
import type { OperationEvent, OperationTracker } from '../diagnostics/operation_tracker';
import type { ReceiptEditor } from '../intents/capture_intents';
import { CREDENTIAL_STORE_MISSING_MESSAGE } from '../intents/credential_intents';
import { list_ocr_providers, probe_ocr_provider } from '../ocr/provider_selector';
import type { CaptureTarget } from '../pipeline/pipeline_types';
import { queue_microtask } from '../platform/clock';
import { page_platform, type PagePlatform } from '../platform/page_platform';
import { document_detector_factory } from './document_detection';
import { PhotoPreviewLoader } from '../receipts/photo_preview_loader';
import { ReceiptRecovery } from '../receipts/receipt_recovery';
import type { AppStateStore } from '../state/app_state_store';
import type { PhotoPreviewSource } from '../views/preview_photo';
import { AppShell, type ShellIntents } from '../views/shell';
import type { ShellPanelFactories } from '../views/shell_panels';
import { UpdaterAdapter, type UpdatePort } from '../update/update_adapter';
import { UpdateController } from '../update/update_controller';
import { build_app_core } from './app_core';
import { build_camera_stack, CAMERA_PREVIEW_FAILED, type AppVideo } from './camera_stack';
import { controller_plugins } from './controller_plugins';
import { ProviderReadiness } from './provider_readiness';
import { build_receipt_stack, listed_receipts, type AppCropper } from './receipt_stack';
import { shell_panel_factories } from './shell_panel_factories';
import { StartupRun } from './startup_run';

export const PREVIEW_UNAVAILABLE_MESSAGE = '此環境無法讀取照片預覽';
export const LOG_WINDOW_FAILED = '無法開啟日誌視窗';

export interface StartOptions {
  /** The page's own pieces (bridge, clock, ids, storage, console, canvas, frames, …), each replaceable. */
  platform?: Partial<PagePlatform>;
  facade?: NativeFacade;
  tracker?: OperationTracker;
  video?: AppVideo;
  media?: CameraMediaSource;
  cropper?: AppCropper;
  receiptEditor?: ReceiptEditor<CaptureTarget>;
  photoPreviewLoader?: PhotoPreviewSource;
  updatePort?: UpdatePort;
  /** One time limit for every start-up stage. */
  stageLimitMs?: number;
  /** The preview panel and the recent list the shell places. */
  panels?: ShellPanelFactories;
}

export interface Application {
  controller: MainController<CaptureTarget>;
  ui: AppShell;
  store: AppStateStore;
  updates: UpdateController;
  initialize(): Promise<void>;
  getDiagnostics(): OperationEvent[];
  shutdown(options?: { drain?: boolean }): Promise<void>;
}

// The live video; the preview panel places it in its stage.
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

function default_video(document: Document): AppVideo {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.autoplay = true;
  return video as unknown as AppVideo;
}

export function start_application(root: HTMLElement, options: StartOptions = {}): Application {
  const platform: PagePlatform = { ...page_platform(), ...options.platform };
  const { clock } = platform;
  let stopped = false;
  const isStopped = () => stopped;

  // Facade, log, hooks, tracker, store, notices, settings.
  const core = build_app_core(root, platform, {
    ...(options.facade ? { facade: options.facade } : {}),
    ...(options.tracker ? { tracker: options.tracker } : {}),
  });
  const { facade, store, notices, settings, log } = core;
  const record = log.record.bind(log);
  const consoleLog = (text: string) => platform.console.log(`[tallmarsh] ${text}`);
  let ocrProviders: readonly string[] = ['none'];

  // Late-bound parts: each is assigned below before anything runs.
  let controller: MainController<CaptureTarget>;
  let run: StartupRun;
  let readiness: ProviderReadiness;

  const video = options.video ?? default_video(platform.document);
  const camera = build_camera_stack({
    platform, facade, video, store, notices, settings, record, log: consoleLog,
    ...(options.media ? { media: options.media } : {}),
  });

  const receipts = build_receipt_stack({
    core, platform, isStopped,
    ...(options.cropper ? { cropper: options.cropper } : {}),
    onBatchUploaded: (batchName) => { void controller.registerUploadedBatch(batchName).catch(() => undefined); },
    onProviderNeeded: (provider) => { void readiness.check(provider).catch(() => false); },
  });
  const { photos, recent, uploads, pipeline, ocrQueue } = receipts;

  readiness = new ProviderReadiness({
    isStopped,
    queryUnavailable: () => run.isProviderQueryUnavailable(),
    nativeOcr: () => core.capabilities.ocrProviders === 'native',
    supportedProviders: () => ocrProviders,
    probe: (provider, signal) => probe_ocr_provider(facade, provider, signal, clock, platform.ids),
    pipeline: {
      setReadyProviders: (providers) => pipeline.setReadyProviders(providers),
      resumeDisabled: () => { void pipeline.resumeDisabled(); },
    },
    notices,
  });

  // Capture: coordinator, receipt tracker, document gate, main controller.
  const tracker = new ReceiptTracker(new PaperDetector({}, null, () => clock.now()),
    { ...receipt_tracker_settings(settings.getSettings()), geometryOnly: true });
  const alwaysPass = new AlwaysPassDetector();
  const gate = new DocumentGate(alwaysPass);
  const coordinator = new CaptureCoordinator<AppVideo, CapturedFrame>({
    getVideo: () => (camera.devices.getCurrentStream() !== null ? video : null),
    captureFrame: (source) => camera.frameCapture.capture(source),
    captureReceiptFrame: (source) => camera.still.capture(source),
    savePhoto: (frame) => photos.save(frame),
    saveReceipt: (frame, geometry) => {
      if (geometry === null) return photos.save(frame);
      return pipeline.capture(frame, geometry);
    },
    saveRepair: (frame, target, canContinue) => pipeline.repairCapture(frame, target, canContinue),
    detector: camera.stability,
    documentDetector: gate,
    previewReceiptDetector: tracker,
    clock: () => clock.monotonic(),
    trace: record,
    getCooldownMs: () => settings.getSettings().stability.cooldownMs,
    onEvent: ({ state }) => {
      if (state === 'capturing' || state === 'saving' || state === 'idle') store.setCaptureState(state);
    },
    operations: { start: (name) => core.tracker.start(name) },
  });

  controller = new MainController<CaptureTarget>({
    store, notifications: notices, settings,
    permission: camera.permission, devices: camera.devices, preview: camera.preview, sampler: camera.sampler, video,
    detector: camera.stability, receiptDetector: tracker, coordinator, documentGate: gate, alwaysPass,
    createCompositeDetector: document_detector_factory(platform),
    receiptEditor: options.receiptEditor ?? pipeline_receipt_editor<CapturedFrame, CaptureTarget>(pipeline, () => camera.still.capture(video)),
    recentPhotos: receipts.recentCache,
    uploadService: uploads,
    refreshRecoveryInventory: () => run.refreshRecoveryInventory(),
    getStorageGeneration: () => run.getStorageGeneration(),
    clock,
    detailedLogging: () => core.detailed.enabled,
    runtimeLog: record,
    log: consoleLog,
    plugins: controller_plugins({
      facade, store, notices, settings, photos, uploads, pipeline, clock, snapshots: receipts.snapshots,
      capabilities: () => core.capabilities,
      ocrProviders: () => ocrProviders,
      applyMirror: (mirrored) => camera.preview.setMirrored(video, mirrored),
      retryRecovery: () => run.retryRecovery(),
      chooseDirectory: () => run.chooseDirectory(),
      prepareOcrProvider: (provider) => readiness.prepare(provider),
      findReadyOcrProvider: (signal) => readiness.findReady(signal),
      runtimeLog: record,
      log: consoleLog,
    }),
  });
  camera.connect({
    onStreamChanged: (stream) => controller.onStreamChanged(stream),
    onSample: (sample) => controller.onSample(sample),
  });
  const handCurrentStream = () => {
    const stream = camera.devices.getCurrentStream();
    if (stream === null) return;
    controller.onStreamChanged(stream).catch((error: unknown) => {
      notices.notifyError(to_app_error(error, CAMERA_PREVIEW_FAILED));
    });
  };

  // View, previews, updates, log window.
  const readPhotoBytes = facade.readPhotoBytes;
  const loader: PhotoPreviewSource = options.photoPreviewLoader ?? (typeof readPhotoBytes === 'function'
    ? new PhotoPreviewLoader(facade, platform.objectUrls)
    : { load: () => Promise.reject(make_app_error('STORAGE_UNAVAILABLE', PREVIEW_UNAVAILABLE_MESSAGE)) });
  const previews: PhotoPreviewSource = { load: (path) => core.track('preview', () => loader.load(path)) };
  const ui = new AppShell({
    // The controller's batch statistics are those of the cloud intents above: a BatchStatistics or null.
    root, intents: controller as MainController<CaptureTarget> & ShellIntents, store, clock, frames: platform.animationFrames, storage: platform.storage,
    supportedOcrProviders: ocrProviders,
    panels: options.panels ?? shell_panel_factories({
      video: video as unknown as HTMLVideoElement, intents: controller, previews, getState: () => store.getState(), clock,
      createResizeObserver: platform.createResizeObserver,
    }),
  });

  const isBusy = () => run.isPicking() || recent.isStarting() || controller.isBusyForUpdate() ||
    ocrQueue.getPendingCount() > 0 || uploads.isBusy();
  const pauseBoth = () => {
    pipeline.pauseAdmission();
    uploads.pauseAdmission();
  };
  const prepareInstall = async (): Promise<(() => void) | null> => {
    if (stopped || run.isPicking() || recent.isStarting() || !controller.pauseForUpdate()) return null;
    const formerInert = root.inert;
    root.inert = true;
    pauseBoth();
    let restored = false;
    const restore = () => {
      if (restored) return;
      restored = true;
      root.inert = formerInert;
      controller.resumeAfterUpdate();
      if (!stopped) {
        pipeline.resumeAdmission();
        void uploads.resumeAdmission();
      }
    };
    try {
      await Promise.all([pipeline.idle(), uploads.idle(), settings.idle()]);
      if (stopped) {
        restore();
        return null;
      }
      await facade.prepareAppUpdateInstall();
      return restore;
    } catch (error) {
      restore();
      throw error;
    }
  };
  const updates = new UpdateController({
    port: options.updatePort ?? new UpdaterAdapter({
      ...(typeof facade.getAppUpdateInfo === 'function' ? { getAppUpdateInfo: () => facade.getAppUpdateInfo() } : {}),
      bridge: platform.bridge,
    }),
    clock, storage: platform.storage, isBusy, prepareInstall,
  });
  ui.setAppUpdates(updates);
  const openLogWindow = facade.openLogWindow;
  ui.setDiagnosticsAction(typeof openLogWindow !== 'function' ? null : async () => {
    try {
      await facade.openLogWindow();
    } catch (error) {
      notices.notifyError(to_app_error(error, LOG_WINDOW_FAILED));
    }
  });

  // The start-up over the components above.
  run = new StartupRun({
    clock, log, showLabel: (label) => ui.setStartupStage(label),
    ...(options.stageLimitMs !== undefined ? { stageLimitMs: options.stageLimitMs } : {}),
    store, notices,
    runtime: {
      probe: () => probe_runtime_capabilities(facade, clock, core.expectedKind),
      adopt: (capabilities) => {
        core.capabilities = capabilities;
        void updates.start();
        notices.setStorageBackend(capabilities.filePersistence === 'indexeddb' ? 'browser' : 'native');
        ui.setRuntimeCapabilities(capabilities);
      },
      resetToNone: () => {
        core.capabilities = initial_capabilities(platform.bridge !== null);
        ocrProviders = ['none'];
        ui.setRuntimeCapabilities(core.capabilities);
        ui.setSupportedOcrProviders(ocrProviders);
      },
      current: () => core.capabilities,
    },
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
        ocrProviders = [...providers];
        ui.setSupportedOcrProviders(ocrProviders);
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
      new ReceiptRecovery({ storage: photos, log: record, yieldToEventLoop: platform.yieldToEventLoop })
        .recover(folder, loaded, providers, isCurrent),
    track: (name, work) => core.track(name, work),
    pipeline,
    uploads,
    snapshots: receipts.snapshots,
    recent,
    controller: {
      configureSettings: (loaded) => controller.configureSettings(loaded),
      adoptTodayBatch: () => controller.adoptTodayBatch(),
      refreshLoginProfile: () => controller.refreshLoginProfile(),
      enforceDuplicateScope: () => controller.enforceDuplicateScopeGuardrail(),
      refreshRemoteDuplicateCache: () => controller.refreshDuplicateCheckCache(),
      reapplyUploadSettings: () => uploads.applySettings(),
      settleRetiredUploadUnknowns: () => controller.settleRetiredUploadUnknowns(),
      captureBusy: () => {
        const phase = coordinator.getState();
        return phase === 'capturing' || phase === 'saving';
      },
    },
    camera: {
      startDeviceWatch: () => camera.devices.startDeviceWatch(),
      stopSampler: () => camera.sampler.stop(),
      handCurrentStream,
    },
    backlog: () => receipts.backlog(),
    afterPaint: (work) => after_next_paint(platform, work),
  });

  // The browser-only store ends this tab's writing when the page goes away, so another tab need
  // not take the lease over; the desktop facade has nothing to close.
  const closeStore = (): Promise<void> => {
    const close = (facade as Partial<{ close(): Promise<void> }>).close;
    return typeof close === 'function' ? close.call(facade).catch(() => undefined) : Promise.resolve();
  };
  const onPageHide = () => { void closeStore(); };
  platform.window.addEventListener('pagehide', onPageHide);

  let shutdownPromise: Promise<void> | null = null;
  const attempt = (step: () => void) => {
    try {
      step();
    } catch {
      // each shutdown step runs even when the one before failed
    }
  };
  const shutdown = (shutdownOptions: { drain?: boolean } = {}): Promise<void> => {
    shutdownPromise ??= (async () => {
      stopped = true;
      updates.dispose();
      record({ event: 'shutdown', phase: 'start' });
      core.removeHooks();
      readiness.reset({ keepReady: false });
      camera.cancelPendingStreamWork();
      run.stop();
      pipeline.dispose();
      uploads.dispose();
      receipts.snapshots.dispose();
      if (typeof facade.cancelAllOcr === 'function') await facade.cancelAllOcr().catch(() => undefined);
      attempt(() => store.setStartup({ ...store.getState().startup, status: 'disposed' }));
      attempt(() => ui.unmount());
      attempt(() => { void Promise.resolve(receipts.cropper.dispose?.()).catch(() => undefined); });
      attempt(() => controller.shutdown());
      record({ event: 'shutdown', phase: 'success' });
      if (shutdownOptions.drain) await Promise.all([pipeline.idle(), uploads.idle(), receipts.snapshots.idle()]);
      platform.window.removeEventListener('pagehide', onPageHide);
      await closeStore();
      queue_microtask(() => log.dispose());
    })();
    return shutdownPromise;
  };

  return {
    controller, ui, store, updates,
    initialize: () => run.initialize(),
    getDiagnostics: () => core.tracker.exportEvents(),
    shutdown,
  };
}

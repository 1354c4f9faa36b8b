// The composition root of the page: a list of builders, each taking the parts it needs and
// returning its own, in a fixed order and without waiting. Where a part calls one built after
// it, the call goes through a named forward port, connected as soon as the later part exists.
// The start-up, the update installation and the shutdown are the only things that run.
// Platform pieces come from the page unless injected.
import type { NativeFacade } from '../bridge/native_facade';
import type { CameraMediaSource } from '../camera/media_types';
import type { OperationEvent, OperationTracker } from '../diagnostics/operation_tracker';
import type { ReceiptEditor } from '../intents/capture_intents';
import type { CaptureTarget } from '../pipeline/pipeline_types';
import { page_platform, type PagePlatform } from '../platform/page_platform';
import type { AppStateStore } from '../state/app_state_store';
import type { UpdatePort } from '../update/update_adapter';
import type { UpdateController } from '../update/update_controller';
import type { PhotoPreviewSource } from '../views/preview_photo';
import type { AppShell } from '../views/shell';
import type { ShellPanelFactories } from '../views/shell_panels';
import { build_app_controller, type AppController } from './app_controller';
import { build_app_core } from './app_core';
import { build_app_readiness } from './app_readiness';
import { AppSession } from './app_session';
import { build_app_shell } from './app_shell';
import { build_app_shutdown } from './app_shutdown';
import { build_startup_run } from './app_startup';
import { build_app_updates } from './app_updates';
import { build_camera_stack, type AppVideo } from './camera_stack';
import { build_capture_stack } from './capture_stack';
import { ForwardPort } from './forward_port';
import type { ProviderReadiness } from './provider_readiness';
import { build_receipt_stack, type AppCropper } from './receipt_stack';
import type { StartupPort } from './startup_run';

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
  controller: AppController;
  ui: AppShell;
  store: AppStateStore;
  updates: UpdateController;
  initialize(): Promise<void>;
  getDiagnostics(): OperationEvent[];
  shutdown(options?: { drain?: boolean }): Promise<void>;
}

// The live video; the preview panel places it in its stage.
function default_video(document: Document): AppVideo {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.autoplay = true;
  return video as unknown as AppVideo;
}

export function start_application(root: HTMLElement, options: StartOptions = {}): Application {
  const platform: PagePlatform = { ...page_platform(), ...options.platform };
  const session = new AppSession();
  const log = (text: string) => platform.console.log(`[tallmarsh] ${text}`);
  // The cycles of the wiring: the receipts tell the controller and the engines' readiness, and
  // the controller, the readiness and the updates ask the start-up run, all built after them.
  const controllerPort = new ForwardPort<Pick<AppController, 'registerUploadedBatch'>>('main controller');
  const readinessPort = new ForwardPort<Pick<ProviderReadiness, 'check'>>('provider readiness');
  const startupPort = new ForwardPort<StartupPort>('start-up run');

  const core = build_app_core(root, platform, { facade: options.facade, tracker: options.tracker });
  const video = options.video ?? default_video(platform.document);
  const camera = build_camera_stack({
    platform, facade: core.facade, video, store: core.store, notices: core.notices, settings: core.settings,
    record: (event) => core.log.record(event), log, media: options.media,
  });
  const receipts = build_receipt_stack({
    core, platform, isStopped: session.isStopped, cropper: options.cropper,
    onBatchUploaded: (batchName) => { void controllerPort.get().registerUploadedBatch(batchName).catch(() => undefined); },
    onProviderNeeded: (provider) => { void readinessPort.get().check(provider).catch(() => false); },
  });
  const readiness = build_app_readiness({ core, platform, session, pipeline: receipts.pipeline, startup: startupPort });
  readinessPort.connect(readiness);
  const capture = build_capture_stack({ core, clock: platform.clock, video, camera, receipts });
  const controller = build_app_controller({
    core, platform, session, video, camera, capture, receipts, readiness, startup: startupPort, log,
    receiptEditor: options.receiptEditor,
  });
  controllerPort.connect(controller);
  const ui = build_app_shell({
    root, platform, core, session, controller, video,
    photoPreviewLoader: options.photoPreviewLoader, panels: options.panels,
  });
  const updates = build_app_updates({
    root, platform, core, session, controller, receipts, startup: startupPort, updatePort: options.updatePort,
  });
  ui.setAppUpdates(updates);
  const run = build_startup_run({
    platform, core, session, ui, updates, readiness, receipts, camera, capture, controller,
    stageLimitMs: options.stageLimitMs,
  });
  startupPort.connect(run);
  const shutdown = build_app_shutdown({ platform, core, session, updates, readiness, camera, run, receipts, ui, controller });

  return {
    controller, ui, store: core.store, updates,
    initialize: () => run.initialize(),
    getDiagnostics: () => core.tracker.exportEvents(),
    shutdown,
  };
}

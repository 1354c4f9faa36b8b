// The main controller over the camera, the capture and the receipts, with the intent groups it
// passes through; the camera's streams and samples reach it from here. The start-up run is built
// after it and reached through its port.
import { to_app_error } from '../bridge/app_error';
import type { CapturedFrame } from '../camera/frame_sample';
import { MainController } from '../capture/main_controller';
import { pipeline_receipt_editor } from '../capture/receipt_processing_port';
import type { ReceiptEditor } from '../intents/capture_intents';
import type { CaptureTarget } from '../pipeline/pipeline_types';
import type { PagePlatform } from '../platform/page_platform';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import { CAMERA_PREVIEW_FAILED, type AppVideo, type CameraStack } from './camera_stack';
import type { CaptureStack } from './capture_stack';
import { controller_plugins } from './controller_plugins';
import { document_detector_factory } from './document_detection';
import type { ForwardPort } from './forward_port';
import type { ProviderReadiness } from './provider_readiness';
import type { ReceiptStack } from './receipt_stack';
import type { StartupPort } from './startup_run';

export type AppController = MainController<CaptureTarget>;

export interface AppControllerDeps {
  core: AppCore;
  platform: PagePlatform;
  session: AppSession;
  video: AppVideo;
  camera: CameraStack;
  capture: CaptureStack;
  receipts: ReceiptStack;
  readiness: ProviderReadiness;
  startup: ForwardPort<StartupPort>;
  /** Replaces the pipeline's re-cut of the last receipt. */
  receiptEditor?: ReceiptEditor<CaptureTarget>;
  log(text: string): void;
}

export function build_app_controller(deps: AppControllerDeps): AppController {
  const { core, platform, session, video, camera, capture, receipts, readiness, startup } = deps;
  const { facade, store, notices, settings } = core;
  const { clock } = platform;
  const record = core.log.record.bind(core.log);
  const controller = new MainController<CaptureTarget>({
    store, notifications: notices, settings,
    permission: camera.permission, devices: camera.devices, preview: camera.preview, sampler: camera.sampler, video,
    detector: camera.stability, receiptDetector: capture.receiptTracker, coordinator: capture.coordinator,
    documentGate: capture.gate, alwaysPass: capture.alwaysPass,
    createCompositeDetector: document_detector_factory(platform),
    receiptEditor: deps.receiptEditor ??
      pipeline_receipt_editor<CapturedFrame, CaptureTarget>(receipts.pipeline, () => camera.still.capture(video)),
    recentPhotos: receipts.recentCache,
    prepareCapture: () => receipts.pipeline.prepareCapture(),
    uploadService: receipts.uploads,
    refreshRecoveryInventory: () => startup.get().refreshRecoveryInventory(),
    getStorageGeneration: () => startup.get().getStorageGeneration(),
    clock,
    detailedLogging: () => core.detailed.enabled,
    runtimeLog: record,
    log: deps.log,
    plugins: controller_plugins({
      facade, store, notices, settings, clock,
      photos: receipts.photos, uploads: receipts.uploads, pipeline: receipts.pipeline, snapshots: receipts.snapshots,
      recountFolder: (folder) => receipts.recountFolder(folder),
      capabilities: () => core.capabilities,
      ocrProviders: () => session.ocrProviders(),
      applyMirror: (mirrored) => camera.preview.setMirrored(video, mirrored),
      retryRecovery: () => startup.get().retryRecovery(),
      chooseDirectory: () => startup.get().chooseDirectory(),
      prepareOcrProvider: (provider) => readiness.prepare(provider),
      findReadyOcrProvider: (signal) => readiness.findReady(signal),
      runtimeLog: record,
      log: deps.log,
    }),
  });
  camera.connect({
    onStreamChanged: (stream) => controller.onStreamChanged(stream),
    onSample: (sample) => controller.onSample(sample),
  });
  return controller;
}

/** Hands the stream the camera already shows to the controller (a start-up that found one open). */
export function hand_current_stream(camera: Pick<CameraStack, 'devices'>, controller: Pick<AppController, 'onStreamChanged'>,
  notices: AppCore['notices']): void {
  const stream = camera.devices.getCurrentStream();
  if (stream === null) return;
  controller.onStreamChanged(stream).catch((error: unknown) => {
    notices.notifyError(to_app_error(error, CAMERA_PREVIEW_FAILED));
  });
}

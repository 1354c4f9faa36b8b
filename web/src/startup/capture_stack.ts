// The capture side of the application, over the camera and the receipts: the receipt tracker of
// the preview, the document gate (letting every document pass until a detector is chosen) and
// the coordinator that takes the automatic, manual and repair captures.
import type { CapturedFrame } from '../camera/frame_sample';
import { CaptureCoordinator } from '../capture/capture_coordinator';
import { receipt_tracker_settings } from '../capture/receipt_tracker_settings';
import { AlwaysPassDetector, DocumentGate } from '../detect/document_gate';
import { PaperDetector } from '../detect/paper_detector';
import { ReceiptTracker } from '../detect/receipt_tracker';
import type { Clock } from '../platform/clock';
import type { AppCore } from './app_core';
import type { AppVideo, CameraStack } from './camera_stack';
import type { ReceiptStack } from './receipt_stack';

export interface CaptureStackDeps {
  core: Pick<AppCore, 'store' | 'settings' | 'log' | 'tracker'>;
  clock: Clock;
  video: AppVideo;
  camera: Pick<CameraStack, 'devices' | 'still' | 'stability'>;
  receipts: Pick<ReceiptStack, 'photos' | 'pipeline'>;
}

export interface CaptureStack {
  receiptTracker: ReceiptTracker;
  alwaysPass: AlwaysPassDetector;
  gate: DocumentGate;
  coordinator: CaptureCoordinator<AppVideo, CapturedFrame>;
}

export function build_capture_stack(deps: CaptureStackDeps): CaptureStack {
  const { core, clock, video, camera } = deps;
  const { store, settings } = core;
  const { photos, pipeline } = deps.receipts;
  const receiptTracker = new ReceiptTracker(new PaperDetector({}, null, () => clock.now()),
    { ...receipt_tracker_settings(settings.getSettings()), geometryOnly: true });
  const alwaysPass = new AlwaysPassDetector();
  const gate = new DocumentGate(alwaysPass);
  const coordinator = new CaptureCoordinator<AppVideo, CapturedFrame>({
    getVideo: () => (camera.devices.getCurrentStream() !== null ? video : null),
    captureFrame: (source) => camera.still.captureFrame(source),
    captureReceiptFrame: (source) => camera.still.capture(source),
    savePhoto: (frame) => photos.save(frame),
    saveReceipt: (frame, geometry) => {
      if (geometry === null) return photos.save(frame);
      return pipeline.capture(frame, geometry);
    },
    saveRepair: (frame, target, canContinue) => pipeline.repairCapture(frame, target, canContinue),
    detector: camera.stability,
    documentDetector: gate,
    previewReceiptDetector: receiptTracker,
    clock: () => clock.monotonic(),
    trace: (event) => core.log.record(event),
    getCooldownMs: () => settings.getSettings().stability.cooldownMs,
    onEvent: ({ state }) => {
      if (state === 'capturing' || state === 'saving' || state === 'idle') store.setCaptureState(state);
    },
    operations: { start: (name) => core.tracker.start(name) },
  });
  return { receiptTracker, alwaysPass, gate, coordinator };
}

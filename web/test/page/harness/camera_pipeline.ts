// Test page: the capture side wired as the application wires it (camera → sampler →
// stability → tracker → full-resolution still → crop), driven from Playwright.
import { CameraDeviceManager } from "../../../src/camera/camera_device_manager";
import { FrameCapture } from "../../../src/camera/frame_capture";
import { FrameSampler } from "../../../src/camera/frame_sampler";
import { MediaDevicesAdapter } from "../../../src/camera/media_devices_adapter";
import { PreviewAttacher } from "../../../src/camera/preview_attacher";
import type { PreviewVideo } from "../../../src/camera/preview_video";
import { ReceiptStillCapture } from "../../../src/camera/receipt_still";
import type { StillDiagnostic } from "../../../src/camera/still_capture";
import { ReceiptCropper } from "../../../src/crop/receipt_cropper";
import { SerialReceiptCropper } from "../../../src/crop/serial_receipt_cropper";
import { PaperDetector } from "../../../src/detect/paper_detector";
import { ReceiptTracker } from "../../../src/detect/receipt_tracker";
import { StabilityDetector } from "../../../src/detect/stability_detector";
import type { Geometry } from "../../../src/detect/types";
import {
  create_canvas,
  create_module_worker,
  decode_image,
  page_animation_frames,
  platform_media_devices,
} from "../../../src/platform/camera_platform";
import { system_clock } from "../../../src/platform/clock";

interface PipelineOutcome {
  deviceLabel: string;
  preview: { width: number; height: number };
  samples: number;
  stableAt: number;
  geometry: Geometry;
  still: { width: number; height: number; mimeType: string };
  crop: { width: number; height: number; mimeType: string; decodedWidth: number; decodedHeight: number; jpeg: boolean };
  perspective: { width: number; height: number; decodedWidth: number };
  workerDiagnostics: string[];
  stillDiagnostics: StillDiagnostic[];
}

async function run_pipeline(workerUrl: string): Promise<PipelineOutcome> {
  const video = document.createElement("video");
  document.body.append(video);
  const preview = video as unknown as PreviewVideo;
  const stillDiagnostics: StillDiagnostic[] = [];
  let manager: CameraDeviceManager;
  const still = new ReceiptStillCapture({
    currentStream: () => manager.getCurrentStream(),
    isRunning: () => true,
    captureFrame: (v) => frameCapture.capture(v),
    createAbortController: () => new AbortController(),
    clock: system_clock,
    animationFrames: page_animation_frames,
    onDiagnostic: (d) => stillDiagnostics.push(d),
  });
  manager = new CameraDeviceManager(new MediaDevicesAdapter(platform_media_devices()), system_clock, { onStream: (s) => still.onStream(s) });
  const frameCapture = new FrameCapture(create_canvas, system_clock);
  const stream = await manager.connectPreferred(null, { preferUsbOrDeskView: true });
  await new PreviewAttacher(system_clock).attach(preview, stream);
  const deviceLabel = manager.getDevices().find((d) => d.deviceId === manager.getSelectedDeviceId())?.label ?? "";

  const stability = new StabilityDetector({ stableFrameCount: 4 });
  const tracker = new ReceiptTracker(new PaperDetector({}, null, system_clock.now), { stableFrameCount: 5, geometryOnly: true });
  const sampler = new FrameSampler(create_canvas, system_clock);
  let samples = 0;
  const locked = new Promise<Geometry>((resolve, reject) => {
    setTimeout(() => reject(new Error(`no lock after ${samples} samples`)), 20_000);
    sampler.onSample(async (sample) => {
      samples += 1;
      const steady = stability.evaluate(sample);
      const detection = await tracker.detect(sample);
      if (steady.stable && detection.stable && detection.geometry !== null) resolve(detection.geometry);
    });
  });
  sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 320 });
  const geometry = await locked;
  sampler.stop();
  const stableAt = samples;

  const frame = await still.capture(preview);
  const workerDiagnostics: string[] = [];
  const cropper = new SerialReceiptCropper({
    clock: system_clock,
    createBitmap: decode_image,
    createCanvas: create_canvas,
    useWorker: true,
    createWorker: () => create_module_worker(workerUrl),
    onWorkerDiagnostic: (d) => workerDiagnostics.push(d),
  });
  const crop = await new ReceiptCropper(cropper, { enforceRectangularCrop: true }).crop(frame, geometry);
  const decoded = await decode_image(crop.bytes, crop.mimeType);
  const corners = geometry.corners ?? [
    { x: geometry.bounds.x, y: geometry.bounds.y },
    { x: geometry.bounds.x + geometry.bounds.width, y: geometry.bounds.y },
    { x: geometry.bounds.x + geometry.bounds.width, y: geometry.bounds.y + geometry.bounds.height },
    { x: geometry.bounds.x, y: geometry.bounds.y + geometry.bounds.height },
  ];
  const perspective = await new ReceiptCropper(cropper, { enforceRectangularCrop: false }).crop(frame, { ...geometry, corners });
  const perspectiveDecoded = await decode_image(perspective.bytes, perspective.mimeType);
  await cropper.dispose();
  manager.disconnect();
  return {
    deviceLabel,
    preview: { width: video.videoWidth, height: video.videoHeight },
    samples,
    stableAt,
    geometry,
    still: { width: frame.width, height: frame.height, mimeType: frame.mimeType },
    crop: {
      width: crop.width,
      height: crop.height,
      mimeType: crop.mimeType,
      decodedWidth: decoded.width,
      decodedHeight: decoded.height,
      jpeg: crop.bytes[0] === 0xff && crop.bytes[1] === 0xd8,
    },
    perspective: { width: perspective.width, height: perspective.height, decodedWidth: perspectiveDecoded.width },
    workerDiagnostics,
    stillDiagnostics,
  };
}

Object.assign(globalThis, { run_pipeline });

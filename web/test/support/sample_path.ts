// The whole automatic capture path outside the window, with the real detectors: the sample loop
// (motion, stability, paper, tracker) and the capture coordinator, saving stubbed. The capture
// tests that lay a receipt down and the films benchmark drive it the same way: a clock set to
// each sample's time, samples at the period the loop asks of its sampler.
import { CaptureCoordinator } from "../../src/capture/capture_coordinator";
import { CaptureScene } from "../../src/capture/capture_scene";
import { SampleLoop, type SampleLoopHost } from "../../src/capture/sample_loop";
import { AlwaysPassDetector } from "../../src/detect/document_gate";
import { MotionDetector } from "../../src/detect/motion_detector";
import { PaperDetector } from "../../src/detect/paper_detector";
import { ReceiptTracker } from "../../src/detect/receipt_tracker";
import { StabilityDetector } from "../../src/detect/stability_detector";
import type { Geometry } from "../../src/detect/types";
import type { AppSettings } from "../../src/settings/app_settings";
import { default_settings } from "../../src/settings/app_settings";
import { merge_settings } from "../../src/settings/normalize";
import { AppStateStore } from "../../src/state/app_state_store";

export interface SamplePath {
  readonly settings: AppSettings;
  readonly store: AppStateStore;
  readonly loop: SampleLoop;
  /** The photos saved, at the clock's time, with the receipt's geometry they were cropped to. */
  readonly photos: Array<{ at: number; geometry: Geometry | null }>;
  /** The sampling period the loop last asked for. */
  readonly intervalMs: number;
  /** The clock the coordinator reads: set it to each sample's time before handing the sample over. */
  now: number;
  /** The gate status the live panel shows, once a sample has published one. */
  gate(): { gateCode: string; gateStatusText: string } | undefined;
}

export function sample_path(options: { previewSize: { width: number; height: number }; log?: (text: string) => void }): SamplePath {
  const settings = merge_settings(default_settings(), { receiptFramingMode: "auto" });
  const store = new AppStateStore(settings);
  const photos: SamplePath["photos"] = [];
  const clock = { now: 0, intervalMs: settings.receiptSampleIntervalMs };
  const stability = new StabilityDetector(settings.stability);
  const tracker = new ReceiptTracker(new PaperDetector(), { stableFrameCount: settings.receiptStableFrameCount });
  const coordinator = new CaptureCoordinator<object, number>({
    getVideo: () => ({}),
    captureFrame: async () => 1,
    savePhoto: async () => { photos.push({ at: clock.now, geometry: null }); return { path: "/p/a.jpg" }; },
    saveReceipt: async (_frame, geometry) => { photos.push({ at: clock.now, geometry }); return { path: "/p/b.jpg" }; },
    detector: stability, documentDetector: new AlwaysPassDetector(), previewReceiptDetector: tracker,
    clock: () => clock.now, getCooldownMs: () => settings.stability.cooldownMs, onEvent: () => {},
  });
  coordinator.setReceiptFramingMode("auto");
  const host: SampleLoopHost = {
    ready: true, samplingGeneration: 0, resolutionGeneration: 0, repairInProgress: false, receiptEditInProgress: false,
    manualCaptureTargeting: false, autoDetectEnabled: true, receiptFramingMode: "auto",
    currentStream: () => "stream", previewSize: () => options.previewSize, handleOutcome: () => {},
  };
  const loop = new SampleLoop(host, {
    store, settings: { getSettings: () => settings }, detector: stability, receiptDetector: tracker,
    sampler: { retime: (ms: number) => { clock.intervalMs = ms; } },
    motion: new MotionDetector(), coordinator, captureScene: new CaptureScene(),
    diagnostics: { beginDetection: () => () => {}, motion: () => {}, inspect: () => {} }, runtimeLog: () => {},
    log: options.log ?? (() => {}),
  });
  return {
    settings, store, loop, photos,
    get intervalMs() { return clock.intervalMs; },
    get now() { return clock.now; },
    set now(ms: number) { clock.now = ms; },
    gate: () => store.getState().detection.liveMetrics as { gateCode: string; gateStatusText: string } | undefined,
  };
}

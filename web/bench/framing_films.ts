// Replays a scene's test video (decoded frames, 15 a second) through the whole automatic capture
// path outside the window: the sample loop with the real motion, stability, paper and tracker,
// the capture coordinator with saving stubbed. Samples come at the period the loop asks for, plus
// a fixed lag per sample (a busy machine's detection time). Counts the photos of the one paper:
// exactly one is right. This is the fast loop for captures; the window's run takes minutes a scene.
import { sample_decoded_frame } from "../src/camera/decoded_frame";
import { CaptureCoordinator } from "../src/capture/capture_coordinator";
import { CaptureScene } from "../src/capture/capture_scene";
import { SampleLoop, type SampleLoopHost } from "../src/capture/sample_loop";
import { AlwaysPassDetector } from "../src/detect/document_gate";
import { MotionDetector } from "../src/detect/motion_detector";
import { PaperDetector } from "../src/detect/paper_detector";
import { ReceiptTracker } from "../src/detect/receipt_tracker";
import { StabilityDetector } from "../src/detect/stability_detector";
import type { Rect } from "../src/detect/types";
import { default_settings } from "../src/settings/app_settings";
import { merge_settings } from "../src/settings/normalize";
import { AppStateStore } from "../src/state/app_state_store";

const FPS = 15;

/** The video's frames in order, each once; `null` once the video has ended. */
export type FrameSource = () => Promise<Uint8Array | null>;

export interface FilmReplay {
  /** Times (ms) of the photos and the bounds each was cropped to. */
  photos: Array<{ at: number; bounds: Rect | null }>;
  /** What happened along the way, one line a notable sample. */
  trace: string[];
}

export async function replay_film(next: FrameSource, width: number, height: number,
  options: { lagMs: number; untilMs: number; holdFirstMs?: number; sampleWidth?: number }): Promise<FilmReplay> {
  const settings = merge_settings(default_settings(), { receiptFramingMode: "auto" });
  const store = new AppStateStore(settings);
  let now = 0;
  const photos: FilmReplay["photos"] = [];
  const trace: string[] = [];
  let interval = settings.receiptSampleIntervalMs;
  const stability = new StabilityDetector(settings.stability);
  const tracker = new ReceiptTracker(new PaperDetector(), { stableFrameCount: settings.receiptStableFrameCount });
  const coordinator = new CaptureCoordinator<object, number>({
    getVideo: () => ({}),
    captureFrame: async () => 1,
    savePhoto: async () => { photos.push({ at: now, bounds: null }); return { path: "/p/a.jpg" }; },
    saveReceipt: async (_frame, geometry) => { photos.push({ at: now, bounds: geometry?.bounds ?? null }); return { path: "/p/b.jpg" }; },
    detector: stability, documentDetector: new AlwaysPassDetector(), previewReceiptDetector: tracker,
    clock: () => now, getCooldownMs: () => settings.stability.cooldownMs, onEvent: () => {},
  });
  coordinator.setReceiptFramingMode("auto");
  const host: SampleLoopHost = {
    ready: true, samplingGeneration: 0, resolutionGeneration: 0, repairInProgress: false, receiptEditInProgress: false,
    manualCaptureTargeting: false, autoDetectEnabled: true, receiptFramingMode: "auto",
    currentStream: () => "stream", previewSize: () => ({ width, height }), handleOutcome: () => {},
  };
  const loop = new SampleLoop(host, {
    store, settings: { getSettings: () => settings }, detector: stability, receiptDetector: tracker,
    sampler: { retime: (ms: number) => { interval = ms; } },
    motion: new MotionDetector(), coordinator, captureScene: new CaptureScene(),
    diagnostics: { beginDetection: () => () => {}, motion: () => {}, inspect: () => {} }, runtimeLog: () => {},
    log: (text) => trace.push(`${now} ${text}`),
  });
  const sampleWidth = options.sampleWidth ?? settings.stability.comparisonWidth;
  const sampleHeight = Math.round((height * sampleWidth) / width);
  let shown: Uint8Array | null = null;
  let shownIndex = -1;
  let lastState = "";
  for (let t = 0; t <= options.untilMs; t += interval + options.lagMs) {
    now = t;
    // A video that starts late holds its first frame (the empty table) for `holdFirstMs`.
    const wanted = Math.max(0, Math.floor(((t - (options.holdFirstMs ?? 0)) * FPS) / 1000));
    while (shownIndex < wanted) {
      const frame = await next();
      if (frame === null) return { photos, trace };
      shown = frame;
      shownIndex += 1;
    }
    const planes = sample_decoded_frame({ format: "RGBX", width, height, data: shown!,
      layout: [{ offset: 0, stride: width * 4 }], colorSpace: {} } as never, sampleWidth, sampleHeight);
    const taken = photos.length;
    await loop.onSample({ width: sampleWidth, height: sampleHeight, grayscale: planes.grayscale, chroma: planes.chroma,
      timestampMs: t });
    const detection = store.getReceiptDetection() as { detected?: boolean; stable?: boolean; consecutiveFrames?: number } | null;
    const state = detection?.stable ? "locked" : detection?.detected ? `candidate ${detection.consecutiveFrames}` : "none";
    if (state !== lastState || photos.length > taken) {
      trace.push(`${t} frame ${shownIndex} ${state}${photos.length > taken ? " PHOTO" : ""}`);
      lastState = state;
    }
  }
  return { photos, trace };
}

import { describe, expect, it, vi } from "vitest";
import { CaptureCoordinator } from "../../../src/capture/capture_coordinator";
import { CaptureScene } from "../../../src/capture/capture_scene";
import {
  FRAMES_NOT_DRAWN_TEXT, gate_status, SampleLoop, select_stability_region, type SampleLoopHost,
} from "../../../src/capture/sample_loop";
import { NOTHING_DRAWN_CAPTURE_LIMIT } from "../../../src/capture/capture_coordinator";
import { FrameCapture } from "../../../src/camera/frame_capture";
import { system_clock } from "../../../src/platform/clock";
import { detection_badge } from "../../../src/views/preview_detection";
import { SamplerCanvas } from "../../support/fake_media";
import { AlwaysPassDetector } from "../../../src/detect/document_gate";
import type { MotionResult } from "../../../src/detect/motion_detector";
import type { StabilityResult } from "../../../src/detect/stability_detector";
import type { Geometry, ReceiptDetection } from "../../../src/detect/types";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { default_settings, type AppSettings } from "../../../src/settings/app_settings";
import { merge_settings } from "../../../src/settings/normalize";
import { AppStateStore } from "../../../src/state/app_state_store";

const sample: FrameSample = { width: 4, height: 4, grayscale: new Uint8Array(16), timestampMs: 0 };
const box: Geometry = { bounds: { x: 0.2, y: 0.2, width: 0.5, height: 0.6 }, confidence: 0.9 };
const moved: Geometry = { bounds: { x: 0.3, y: 0.25, width: 0.5, height: 0.6 }, confidence: 0.9 };
const still: MotionResult = { active: false, confirmed: false, distance: 0, changedPixelRatio: 0 };

function stability(stable: boolean, changedSinceCapture = true): StabilityResult {
  return { stable, state: stable ? "stable" : "sampling",
    metrics: { similarity: 1, meanPixelDifference: 0, stableCount: stable ? 8 : 1, changedSinceCapture } };
}
function found(stable: boolean): ReceiptDetection {
  return { detected: true, stable, consecutiveFrames: stable ? 5 : 1, geometry: box, textScore: 1, changedSinceCapture: false };
}
/** A candidate agreeing with the one before: the `count`th of its run. */
function run(count: number): ReceiptDetection {
  return { ...found(false), consecutiveFrames: count };
}
const nothing: ReceiptDetection = { detected: false, stable: false, consecutiveFrames: 0, geometry: null, textScore: 0, changedSinceCapture: false };

function harness(mode: AppSettings["receiptFramingMode"], captureFrame: () => Promise<number> = async () => 1) {
  const settings = merge_settings(default_settings(), { receiptFramingMode: mode });
  const store = new AppStateStore(settings);
  let now = 0;
  const saves: string[] = [];
  const results: StabilityResult[] = [];
  const detections: ReceiptDetection[] = [];
  const motions: MotionResult[] = [];
  const detector = {
    evaluate: vi.fn(() => results.shift() ?? stability(false)),
    setRegion: vi.fn(), restartCount: vi.fn(), resetMeasurement: vi.fn(), markChangedSinceCapture: vi.fn(), markCaptured: vi.fn(), reset: vi.fn(),
  };
  const tracker = { detect: vi.fn(async () => detections.shift() ?? nothing), markCaptured: vi.fn(), reset: vi.fn() };
  const coordinator = new CaptureCoordinator<object, number>({
    getVideo: () => ({}),
    captureFrame,
    savePhoto: async () => { saves.push("photo"); return { path: "/p/a.jpg" }; },
    saveReceipt: async () => { saves.push("receipt"); return { path: "/p/b.jpg" }; },
    detector, documentDetector: new AlwaysPassDetector(), previewReceiptDetector: tracker,
    clock: () => now, getCooldownMs: () => 1500, onEvent: () => {},
  });
  coordinator.setReceiptFramingMode(mode);
  const host: { -readonly [K in keyof SampleLoopHost]: SampleLoopHost[K] } = {
    ready: true, samplingGeneration: 0, resolutionGeneration: 0, repairInProgress: false, receiptEditInProgress: false,
    manualCaptureTargeting: false,
    autoDetectEnabled: true, receiptFramingMode: mode,
    currentStream: () => "stream", previewSize: () => ({ width: 640, height: 480 }), handleOutcome: vi.fn(),
  };
  const scene = new CaptureScene();
  const diagnostics = { beginDetection: vi.fn(() => vi.fn()), motion: vi.fn(), inspect: vi.fn() };
  const sampler = { retime: vi.fn() };
  const prepareCapture = vi.fn();
  const loop = new SampleLoop(host, {
    store, settings: { getSettings: () => settings }, detector, receiptDetector: tracker, sampler,
    motion: { evaluate: vi.fn(() => motions.shift() ?? still), reset: vi.fn() },
    coordinator, captureScene: scene, diagnostics, runtimeLog: vi.fn(), log: vi.fn(), prepareCapture,
  });
  return { loop, host, store, saves, results, detections, motions, detector, tracker, scene, coordinator, diagnostics, sampler,
    prepareCapture,
    advance: (ms: number) => { now += ms; } };
}

describe("SampleLoop", () => {
  it("captures once on a stable sample without framing and not again on the same still scene", async () => {
    const h = harness("off");
    h.results.push(stability(true), stability(true, false), stability(true, false));
    await h.loop.onSample(sample);
    h.advance(2000);
    await h.loop.onSample(sample);
    await h.loop.onSample(sample);
    expect(h.saves).toEqual(["photo"]);
    expect(h.host.handleOutcome).toHaveBeenCalledOnce();
    expect(h.scene.isUnchanged(0)).toBe(true);
    expect(h.store.getState().detection.liveMetrics).toMatchObject({ gateStatusText: "等待變化", canAutoCapture: false });
  });

  it("in auto framing does not capture on the sample where the rectangle locks, but on the next stable one", async () => {
    const h = harness("auto");
    h.detections.push(found(false), found(true), found(true));
    h.results.push(stability(true), stability(true), stability(true));
    await h.loop.onSample(sample);
    expect(h.saves).toEqual([]);
    await h.loop.onSample(sample);
    expect(h.saves).toEqual([]);
    await h.loop.onSample(sample);
    expect(h.saves).toEqual(["receipt"]);
  });

  it("in auto framing samples at the search's period until paper is found, then at the stability check's", async () => {
    const h = harness("auto");
    const { receiptSampleIntervalMs: search, stability: { sampleIntervalMs: steady } } = default_settings();
    h.detections.push(nothing, found(false), found(true), found(true), nothing);
    h.motions.push(still, still, still, still, { active: true, confirmed: true, distance: 0.2, changedPixelRatio: 0.3 });
    for (let i = 0; i < 5; i += 1) await h.loop.onSample(sample);
    expect(h.sampler.retime.mock.calls.map(([ms]) => ms)).toEqual([search, steady, steady, steady, search]);
    expect(steady).toBeLessThan(search);
  });

  // The steady count runs from the agreeing candidates on: the lock neither restarts it nor
  // moves the region it is measured in. A new run, a lost paper or confirmed motion starts it over.
  it.each([
    ["a run of agreeing candidates that locks", [found(false), run(2), run(3), found(true), found(true)], [],
      [box.bounds, box.bounds, box.bounds, box.bounds], [1, 0, 0, 0]],
    ["a new run elsewhere", [found(false), run(2), { ...found(false), geometry: moved }, { ...run(2), geometry: moved }], [],
      [box.bounds, box.bounds, moved.bounds], [1, 0, 1]],
    ["paper lost in the run", [found(false), run(2), nothing, found(false)], [],
      [box.bounds, box.bounds, null], [1, 0, 1]],
    ["confirmed motion after the lock", [found(false), found(true), found(true)],
      [still, still, still, { active: true, confirmed: true, distance: 0.2, changedPixelRatio: 0.3 }],
      [box.bounds, box.bounds, null], [1, 0, 1]],
  ] as const)("%s: steadiness measured where and restarted when", async (_name, detections, motions, regions, resets) => {
    const h = harness("auto");
    h.detections.push(...detections);
    h.motions.push(...motions);
    await h.loop.onSample(sample);
    const accumulates: boolean[] = [];
    const restarts = () => h.detector.restartCount.mock.calls.length + h.detector.resetMeasurement.mock.calls.length;
    for (let i = 1; i <= regions.length; i += 1) {
      const before = restarts();
      await h.loop.onSample(sample);
      expect(h.detector.setRegion).toHaveBeenLastCalledWith(regions[i - 1]);
      expect([i, restarts() - before]).toEqual([i, resets[i - 1]]);
      accumulates.push((h.detector.evaluate.mock.lastCall as unknown as [FrameSample, { accumulateStability: boolean }])[1].accumulateStability);
    }
    expect(accumulates).toEqual(regions.map((region, i) => region !== null && motions[i + 1]?.active !== true));
  });

  // A single candidate may be the cloth's; two that agree are on their way to a lock, which is
  // under a second before the photo, so the capture is near from there.
  it.each([
    ["a lock without a run", [found(false), found(true), found(true), found(true)], [0, 1, 1, 1]],
    ["agreeing candidates, then their lock", [found(false), run(2), run(3), found(true), found(true)], [0, 1, 1, 1, 1]],
    ["a candidate lost and found again", [found(false), run(2), nothing, found(false), run(2)], [0, 1, 1, 1, 2]],
  ] as const)("says a capture is near once per approach: %s", async (_name, detections, expected) => {
    const h = harness("auto");
    h.detections.push(...detections);
    const calls: number[] = [];
    for (const _ of detections) {
      await h.loop.onSample(sample);
      calls.push(h.prepareCapture.mock.calls.length);
    }
    expect(calls).toEqual(expected);
  });

  it("says a capture is near once, when the locked rectangle starts waiting for stability", async () => {
    const h = harness("auto");
    h.detections.push(found(false), found(true), found(true), found(true));
    h.results.push(stability(false), stability(true), stability(false), stability(true));
    const calls: number[] = [];
    for (let i = 0; i < 4; i += 1) {
      await h.loop.onSample(sample);
      calls.push(h.prepareCapture.mock.calls.length);
    }
    // Searching, locked (the wait starts), still waiting, captured.
    expect(calls).toEqual([0, 1, 1, 1]);
    expect(h.saves).toEqual(["receipt"]);
  });

  // Waiting, still waiting, auto capture off (the wait left), waiting again. Without framing the
  // photo is a plain one that is never recognised: nothing to make ready for it.
  it.each([
    ["manual", [1, 1, 1, 2]],
    ["off", [0, 0, 0, 0]],
  ] as const)("in framing mode %s says a capture is near again only after the wait for stability was left", async (mode, expected) => {
    const h = harness(mode);
    const calls: number[] = [];
    for (const enabled of [true, true, false, true]) {
      h.host.autoDetectEnabled = enabled;
      await h.loop.onSample(sample);
      calls.push(h.prepareCapture.mock.calls.length);
    }
    expect(calls).toEqual(expected);
  });

  it("after grabs that keep drawing nothing, stops grabbing and says so with the way forward", async () => {
    const blank = new FrameCapture(() => Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] }), system_clock);
    const grab = vi.fn(() => blank.capture({ readyState: 4, videoWidth: 640, videoHeight: 480 }) as never);
    const h = harness("off", grab);
    for (let i = 0; i < NOTHING_DRAWN_CAPTURE_LIMIT + 3; i += 1) {
      h.results.push(stability(true));
      await h.loop.onSample(sample);
    }
    expect(grab).toHaveBeenCalledTimes(NOTHING_DRAWN_CAPTURE_LIMIT);
    const detection = h.store.getState().detection;
    expect(detection.liveMetrics).toMatchObject({ gateCode: "frames_not_drawn", gateStatusText: FRAMES_NOT_DRAWN_TEXT });
    expect(detection_badge(detection)).toEqual({ text: FRAMES_NOT_DRAWN_TEXT, tone: "warn" });
    expect(h.saves).toEqual([]);
  });

  it.each(["off", "manual"] as const)("in framing mode %s keeps the stability check's period", async (mode) => {
    const h = harness(mode);
    await h.loop.onSample(sample);
    expect(h.sampler.retime).toHaveBeenCalledWith(default_settings().stability.sampleIntervalMs);
  });

  it("takes no automatic photo while a re-cut overwrites the last one", async () => {
    const h = harness("off");
    h.host.receiptEditInProgress = true;
    h.results.push(stability(true));
    await h.loop.onSample(sample);
    expect(h.saves).toEqual([]);
    expect(h.store.getState().detection.liveMetrics).toMatchObject({ canAutoCapture: true });
  });

  it("drops a sample whose sampling was invalidated during the receipt search", async () => {
    const h = harness("auto");
    h.tracker.detect.mockImplementationOnce(async () => { h.host.samplingGeneration += 1; return found(true); });
    h.results.push(stability(true));
    await h.loop.onSample(sample);
    expect(h.store.getReceiptDetection()).toBeNull();
    expect(h.saves).toEqual([]);
  });

  it.each([
    ["not ready", (host: { ready: boolean }) => { host.ready = false; }],
    ["manual targeting", (host: { manualCaptureTargeting: boolean }) => { host.manualCaptureTargeting = true; }],
    ["a repair", (host: { repairInProgress: boolean }) => { host.repairInProgress = true; }],
  ] as const)("ignores samples during %s", async (_name, arrange) => {
    const h = harness("off");
    arrange(h.host as never);
    h.results.push(stability(true));
    await h.loop.onSample(sample);
    expect(h.detector.evaluate).not.toHaveBeenCalled();
  });

  it("processes one sample at a time", async () => {
    const h = harness("auto");
    let release = (_value: ReceiptDetection) => {};
    h.tracker.detect.mockImplementationOnce(() => new Promise((resolve) => { release = resolve; }));
    const first = h.loop.onSample(sample);
    await h.loop.onSample(sample);
    release(nothing);
    await first;
    expect(h.detector.evaluate).toHaveBeenCalledOnce();
  });

  it("on confirmed motion ends the wait for a change, forgets the rectangle and the captured scene", async () => {
    const h = harness("auto");
    h.scene.markCaptured(0);
    h.store.setReceiptDetection(found(true));
    h.motions.push({ active: true, confirmed: true, distance: 0.12345, changedPixelRatio: 0.5 });
    const markSceneChanged = vi.spyOn(h.coordinator, "markSceneChanged");
    await h.loop.onSample(sample);
    expect(markSceneChanged).toHaveBeenCalledOnce();
    expect(h.detector.markChangedSinceCapture).toHaveBeenCalledOnce();
    expect(h.tracker.reset).toHaveBeenCalled();
    expect(h.scene.isUnchanged(0)).toBe(false);
    expect(h.diagnostics.motion).toHaveBeenCalledWith(0.12345, 0.5);
  });

  // After a photo, motion ends the wait for a change only once the lock that follows is a paper
  // other than the one photographed.
  it.each([
    ["the paper photographed", true, false],
    ["another paper", false, true],
  ])("after a photo, motion and then a lock of %s (photographed: %s): the wait for a change ends: %s", async (_name, photographed, ends) => {
    const h = harness("auto");
    h.detections.push(found(false), found(true), found(true));
    h.results.push(stability(true), stability(true), stability(true));
    for (let i = 0; i < 3; i += 1) await h.loop.onSample(sample);
    expect(h.saves).toEqual(["receipt"]);
    expect(h.coordinator.isWaitingForChange()).toBe(true);

    h.motions.push({ active: true, confirmed: true, distance: 0.1, changedPixelRatio: 0.3 });
    h.detections.push(run(2));
    await h.loop.onSample(sample);
    expect(h.detector.markChangedSinceCapture).not.toHaveBeenCalled();
    expect(h.coordinator.isWaitingForChange()).toBe(true);

    h.detections.push({ ...found(true), photographed });
    await h.loop.onSample(sample);
    expect(h.detector.markChangedSinceCapture).toHaveBeenCalledTimes(ends ? 1 : 0);
    expect(h.coordinator.isWaitingForChange()).toBe(!ends);
  });

  it("goes dormant after three samples without a receipt and wakes on motion", async () => {
    const h = harness("auto");
    for (let i = 0; i < 3; i += 1) await h.loop.onSample(sample);
    expect(h.store.getReceiptDetection()).toMatchObject({ dormant: true });
    await h.loop.onSample(sample);
    expect(h.tracker.detect).toHaveBeenCalledTimes(3);
    expect(h.store.getState().detection.liveMetrics).toMatchObject({ gateStatusText: "等待發票" });
    h.motions.push({ active: true, confirmed: false, distance: 0.05, changedPixelRatio: 0.1 });
    await h.loop.onSample(sample);
    expect(h.tracker.detect).toHaveBeenCalledTimes(4);
  });

  describe("a still picture without paper after motion", () => {
    const at = (timestampMs: number): FrameSample => ({ ...sample, timestampMs });
    const moving: MotionResult = { active: true, confirmed: false, distance: 0.05, changedPixelRatio: 0.1 };
    const gate = (h: ReturnType<typeof harness>) => h.store.getState().detection.liveMetrics as { gateCode: string; gateStatusText: string };

    it("says so after a few seconds and points to the manual button", async () => {
      const h = harness("auto");
      h.motions.push(moving);
      await h.loop.onSample(at(0));
      for (const t of [200, 1000, 2000, 3100]) {
        await h.loop.onSample(at(t));
        expect(gate(h).gateCode).not.toBe("no_receipt_found");
      }
      await h.loop.onSample(at(3200));
      expect(gate(h)).toMatchObject({ gateCode: "no_receipt_found", gateStatusText: "畫面已靜止，但找不到收據；請按「手動拍照」拍攝" });
      // Motion starts the wait over; a receipt found ends it.
      h.motions.push(moving);
      await h.loop.onSample(at(3400));
      await h.loop.onSample(at(3600));
      await h.loop.onSample(at(6500));
      expect(gate(h).gateCode).not.toBe("no_receipt_found");
      await h.loop.onSample(at(6600));
      expect(gate(h).gateCode).toBe("no_receipt_found");
      h.motions.push(moving);
      await h.loop.onSample(at(6700));
      // A run of agreeing candidates ends the wait; one that keeps starting over does not.
      h.detections.push(found(false), { ...found(false), consecutiveFrames: 2 }, found(false), found(false));
      await h.loop.onSample(at(6800));
      await h.loop.onSample(at(10_000));
      expect(gate(h).gateCode).toBe("stabilizing_rectangle");
      await h.loop.onSample(at(10_100));
      expect(gate(h).gateCode).toBe("stabilizing_rectangle");
      await h.loop.onSample(at(13_200));
      expect(gate(h)).toMatchObject({ gateCode: "no_receipt_found", gateStatusText: "畫面已靜止，但找不到收據；請按「手動拍照」拍攝" });
      h.detections.push(found(true));
      await h.loop.onSample(at(13_300));
      expect(gate(h).gateCode).not.toBe("no_receipt_found");
    });

    it("is not said of a still table no motion has touched, nor after sampling starts over", async () => {
      const h = harness("auto");
      for (const t of [0, 2000, 4000, 8000]) await h.loop.onSample(at(t));
      expect(gate(h).gateCode).toBe("waiting_receipt");
      h.motions.push(moving);
      await h.loop.onSample(at(8200));
      h.loop.resetMotion();
      for (const t of [8400, 12_000, 16_000]) await h.loop.onSample(at(t));
      expect(gate(h).gateCode).toBe("waiting_receipt");
    });
  });

  it("records a failing receipt search and rethrows it", async () => {
    const h = harness("auto");
    h.tracker.detect.mockRejectedValueOnce({ code: "UNKNOWN", message: "x" });
    await expect(h.loop.onSample(sample)).rejects.toMatchObject({ code: "UNKNOWN" });
    // The next sample is processed again: the pending mark was cleared.
    await h.loop.onSample(sample);
    expect(h.tracker.detect).toHaveBeenCalledTimes(2);
  });
});

describe("gate status and region", () => {
  const base = { autoDetectEnabled: true, blankFrames: false, inCooldown: false, waitingForChange: false, auto: true,
    detection: found(true), stable: true, paperMissing: false };
  it.each([
    [{ autoDetectEnabled: false, inCooldown: true, blankFrames: true }, "disabled"],
    [{ blankFrames: true, inCooldown: true, paperMissing: true, detection: nothing }, "frames_not_drawn"],
    [{ inCooldown: true, waitingForChange: true }, "cooldown"],
    [{ waitingForChange: true, paperMissing: true, detection: nothing }, "waiting_scene_change"],
    [{ paperMissing: true, detection: { ...nothing, dormant: true } }, "no_receipt_found"],
    [{ paperMissing: true, auto: false, detection: null }, "ready"],
    [{ detection: { ...nothing, dormant: true } }, "waiting_receipt"],
    [{ detection: found(false) }, "stabilizing_rectangle"],
    [{ detection: null }, "searching_rectangle"],
    [{ auto: false, detection: null }, "ready"],
    [{ stable: false }, "waiting_stability"],
  ] as const)("%o gives %s", (facts, code) => {
    expect(gate_status({ ...base, ...facts }).code).toBe(code);
  });

  it.each([
    ["off", found(true), null, null],
    ["manual", found(false), null, box.bounds],
    ["auto", found(true), null, box.bounds],
    ["auto", found(true), { x: 0, y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: 1, height: 1 }],
    ["auto", { ...found(true), manual: true }, { x: 0, y: 0, width: 1, height: 1 }, box.bounds],
    ["auto", run(3), { x: 0, y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: 1, height: 1 }],
    ["auto", run(3), null, box.bounds],
    ["auto", found(false), { x: 0, y: 0, width: 1, height: 1 }, box.bounds],
    ["auto", nothing, { x: 0, y: 0, width: 1, height: 1 }, null],
  ] as const)("in %s framing selects the stability region", (mode, detection, current, expected) => {
    expect(select_stability_region(mode, detection, current)).toEqual(expected);
  });
});

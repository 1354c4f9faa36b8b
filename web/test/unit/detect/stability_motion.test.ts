import { describe, expect, it } from "vitest";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { MotionDetector } from "../../../src/detect/motion_detector";
import { StabilityDetector, type StabilityResult } from "../../../src/detect/stability_detector";
import { sample_of, upright_receipt } from "../../support/receipt_scenes";

const W = 40;
const H = 30;

/** A flat sample whose luma and chroma differ from `base` by a given fraction of the range. */
function flat(difference: number, timestampMs = 0): FrameSample {
  const grayscale = new Uint8Array(W * H).fill(100 + Math.round(difference * 255));
  const chroma = new Uint8Array(W * H * 2).fill(100 + Math.round(difference * 255));
  return { width: W, height: H, grayscale, chroma, timestampMs };
}


function feed(detector: StabilityDetector, samples: Array<[number, number]>, options = {}): StabilityResult[] {
  return samples.map(([level, t]) => detector.evaluate(flat(level, t), options));
}

describe("StabilityDetector", () => {
  it("the first sample only sets the reference; eight steady ones make it stable", () => {
    const detector = new StabilityDetector({});
    const results = feed(detector, Array.from({ length: 9 }, (_, i) => [0, i * 100] as [number, number]));
    expect(results[0]).toMatchObject({ stable: false, state: "waiting", metrics: { stableCount: 0, similarity: 1 } });
    expect(results.slice(1, 8).map((r) => r.state)).toEqual(Array(7).fill("sampling"));
    expect(results[8]).toMatchObject({ stable: true, state: "stable", metrics: { stableCount: 8 } });
    expect(detector.getLastResult()).toEqual(results[8]);
  });

  it("one jitter lowers the count by one, two in a row zero it", () => {
    const detector = new StabilityDetector({});
    const levels = [0, 0, 0, 0, 0.02, 0.02, 0, 0.02, 0.02];
    const counts = feed(detector, levels.map((l, i) => [l, i * 100])).map((r) => r.metrics.stableCount);
    expect(counts).toEqual([0, 1, 2, 3, 2, 3, 2, 0, 1]);
  });

  it("after a capture: cooldown, then waiting for change until strong motion rearms it", () => {
    const detector = new StabilityDetector({ cooldownMs: 1500 });
    feed(detector, [[0, 0], [0, 100]]);
    detector.markCaptured(100);
    const states = feed(detector, [[0, 200], [0, 1599], [0, 1600], [0.1, 1700], [0.1, 1800]]).map((r) => r.state);
    expect(states).toEqual(["cooldown", "cooldown", "waiting-for-change", "sampling", "sampling"]);
  });

  it("a weaker big motion rearms on its second occurrence; rearmOnMotion false never rearms", () => {
    const weak = new StabilityDetector({});
    feed(weak, [[0, 0]]);
    weak.markCaptured(0);
    expect(feed(weak, [[0.05, 5000]]).map((r) => r.metrics.changedSinceCapture)).toEqual([false]);
    expect(feed(weak, [[0, 5100]]).map((r) => r.metrics.changedSinceCapture)).toEqual([true]);

    const frozen = new StabilityDetector({});
    feed(frozen, [[0, 0]]);
    frozen.markCaptured(0);
    const results = feed(frozen, [[0.3, 5000], [0, 5100], [0.3, 5200]], { rearmOnMotion: false });
    expect(results.every((r) => !r.metrics.changedSinceCapture && r.state === "waiting-for-change")).toBe(true);
  });

  it("with accumulateStability false it is never stable and the counts stay as they were", () => {
    const detector = new StabilityDetector({ stableFrameCount: 2 });
    feed(detector, [[0, 0], [0, 100]]);
    const frozen = feed(detector, [[0, 200], [0.02, 300]], { accumulateStability: false });
    expect(frozen.map((r) => [r.stable, r.metrics.stableCount])).toEqual([[false, 1], [false, 1]]);
  });

  it("with the chroma algorithm a sample without chroma is never measured", () => {
    const detector = new StabilityDetector({ algorithm: "chroma" });
    const noChroma = (t: number): FrameSample => ({ ...flat(0, t), chroma: undefined });
    expect([noChroma(0), noChroma(100), noChroma(200)].map((s) => detector.evaluate(s).state)).toEqual(["waiting", "waiting", "waiting"]);
    detector.configure({ algorithm: "grayscale" });
    expect(detector.evaluate(noChroma(300)).state).toBe("sampling");
  });

  it("measures only inside the region, and a region under one pixel means the whole frame", () => {
    const detector = new StabilityDetector({ algorithm: "grayscale" });
    const changed = (t: number) => {
      const sample = flat(0, t);
      for (let y = 0; y < H; y += 1) for (let x = 0; x < 10; x += 1) sample.grayscale[y * W + x] = 255;
      return sample;
    };
    detector.setRegion({ x: 0.5, y: 0, width: 0.5, height: 1 });
    detector.evaluate(flat(0, 0));
    expect(detector.evaluate(changed(100)).metrics.meanPixelDifference).toBe(0);
    detector.setRegion({ x: 0.5, y: 0, width: 0.001, height: 1 });
    expect(detector.evaluate(flat(0, 200)).metrics.meanPixelDifference).toBeCloseTo((155 * 10 * H) / (255 * W * H), 10);
  });

  it("restartCount zeroes the count and keeps the last picture: the next sample is measured at once", () => {
    const detector = new StabilityDetector();
    for (let i = 0; i < 4; i += 1) detector.evaluate(flat(0, i * 100));
    expect(detector.getLastResult()!.metrics.stableCount).toBe(3);
    detector.restartCount();
    expect(detector.evaluate(flat(0, 400)).metrics.stableCount).toBe(1);
    detector.resetMeasurement();
    expect(detector.evaluate(flat(0, 500)).state).toBe("waiting");
  });

  it("resetMeasurement keeps the capture state; reset forgets everything", () => {
    const detector = new StabilityDetector({});
    feed(detector, [[0, 0], [0, 100]]);
    detector.markCaptured(100);
    detector.resetMeasurement();
    expect(detector.getLastResult()).toBeNull();
    expect(feed(detector, [[0, 200], [0, 5000]]).map((r) => r.state)).toEqual(["waiting", "waiting-for-change"]);
    detector.reset();
    expect(feed(detector, [[0, 5100], [0, 5200]]).map((r) => r.state)).toEqual(["waiting", "sampling"]);
  });

  it("a changed algorithm zeroes the counts; the same one keeps them", () => {
    const detector = new StabilityDetector({ algorithm: "chroma" });
    feed(detector, [[0, 0], [0, 100], [0, 200]]);
    detector.configure({ algorithm: "chroma", cooldownMs: 10 });
    expect(detector.evaluate(flat(0, 300)).metrics.stableCount).toBe(3);
    detector.configure({ algorithm: "grayscale" });
    expect(detector.evaluate(flat(0, 400)).metrics.stableCount).toBe(1);
  });
});

describe("MotionDetector", () => {
  const width = 160;
  const height = 120;
  const region = { x: 0.2, y: 0.2, width: 0.6, height: 0.6 };
  const receipt = upright_receipt(width, height, 0.25, 0.25, 0.5, 0.5);

  it("a 20 % brighter picture is not motion", () => {
    const detector = new MotionDetector();
    detector.evaluate(sample_of({ width, height, receipt }), region);
    const result = detector.evaluate(sample_of({ width, height, receipt, gain: 1.2 }), region);
    expect(result.active).toBe(false);
    expect(result.distance).toBeLessThan(0.012);
  });

  it("a dark object over a quarter of a light region confirms at once", () => {
    const detector = new MotionDetector();
    const paper = { ...receipt, printed: false };
    detector.evaluate(sample_of({ width, height, receipt: paper }), region);
    const hand = { x: 40, y: 40, width: 40, height: 30 };
    expect(detector.evaluate(sample_of({ width, height, receipt: paper, hand }), region)).toMatchObject({ active: true, confirmed: true });
  });

  it("a weaker change confirms on its second active sample in a row", () => {
    const detector = new MotionDetector();
    const small = (x: number) => sample_of({ width, height, receipt, hand: { x, y: 50, width: 14, height: 14 } });
    detector.evaluate(small(40), region);
    const first = detector.evaluate(small(60), region);
    const second = detector.evaluate(small(80), region);
    expect([first.active, first.confirmed, second.confirmed]).toEqual([true, false, true]);
  });

  it("a new region is measured against the last picture at once; active samples in the old one do not carry over", () => {
    const detector = new MotionDetector();
    const small = (x: number) => sample_of({ width, height, receipt, hand: { x, y: 50, width: 14, height: 14 } });
    detector.evaluate(small(40), region);
    expect(detector.evaluate(small(60), region)).toMatchObject({ active: true, confirmed: false });
    // In the same region this second active sample in a row would confirm.
    expect(detector.evaluate(small(80), { ...region, x: 0.21 })).toMatchObject({ active: true, confirmed: false });
    expect(detector.evaluate(small(100), { ...region, x: 0.21 })).toMatchObject({ active: true, confirmed: true });
  });

  it("a new size or an unusable sample gives the inactive result", () => {
    const detector = new MotionDetector();
    const a = sample_of({ width, height, receipt });
    const b = sample_of({ width, height, receipt, hand: { x: 40, y: 40, width: 40, height: 30 } });
    detector.evaluate(a, region);
    expect(detector.evaluate(sample_of({ width: 80, height: 60 }), null).active).toBe(false);
    expect(detector.evaluate({ ...a, grayscale: new Uint8Array(3) }, null)).toEqual({ active: false, confirmed: false, distance: 0, changedPixelRatio: 0 });
    expect(detector.evaluate(b, null).active).toBe(false);
  });
});

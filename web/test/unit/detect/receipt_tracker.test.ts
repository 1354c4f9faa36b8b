import { describe, expect, it } from "vitest";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { PaperDetector } from "../../../src/detect/paper_detector";
import { appearance_thumbnail, median_geometry, ReceiptTracker } from "../../../src/detect/receipt_tracker";
import type { DetectionResult, Geometry, Rect } from "../../../src/detect/types";
import { PATTERNED_TABLES, sample_of, upright_receipt } from "../../support/receipt_scenes";

const W = 64;
const H = 48;
const blank = (): FrameSample => ({ width: W, height: H, grayscale: new Uint8Array(W * H).fill(80), timestampMs: 0 });

/** A paper detector that reports the scripted rectangles in turn. */
function scripted(results: Array<Rect | null | Error>) {
  let i = 0;
  const configured: unknown[] = [];
  return {
    configured,
    detector: {
      configure: (partial: unknown) => void configured.push(partial),
      detect: async (): Promise<DetectionResult> => {
        const next = results[Math.min(i++, results.length - 1)]!;
        if (next instanceof Error) throw next;
        if (next === null) return { detected: false, kinds: [], elapsedMs: 0 };
        return { detected: true, kinds: ["paper"], elapsedMs: 0, textScore: 0.2, geometry: { bounds: next, confidence: 0.9, approximate: false } };
      },
    },
  };
}

const r = (x: number, y = 0.2, width = 0.4, height = 0.6): Rect => ({ x, y, width, height });

describe("ReceiptTracker", () => {
  it("locks the median of five agreeing candidates on the fifth and holds it", async () => {
    const { detector } = scripted([r(0.3), r(0.32), r(0.29), r(0.31), r(0.33), r(0.6)]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 5 });
    const results = [];
    for (let i = 0; i < 6; i += 1) results.push(await tracker.detect(blank()));
    expect(results.map((d) => [d.consecutiveFrames, d.stable])).toEqual([[1, false], [2, false], [3, false], [4, false], [5, true], [5, true]]);
    expect(results[4]!.geometry!.bounds.x).toBe(0.31);
    expect(results[5]!.geometry!.bounds.x).toBe(0.31);
    expect(results[4]!.textScore).toBe(0.2);
    expect(results[5]).toMatchObject({ textScore: 0, changedSinceCapture: false, appearanceDistance: 0 });
  });

  it("a candidate whose centre moves more than 0.05 restarts the run; a missing one clears it", async () => {
    const { detector } = scripted([r(0.3), r(0.32), r(0.4), r(0.41), null, r(0.41)]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 5 });
    const counts = [];
    for (let i = 0; i < 6; i += 1) counts.push((await tracker.detect(blank())).consecutiveFrames);
    expect(counts).toEqual([1, 2, 1, 2, 0, 1]);
  });

  it("after a capture the locked rectangle is still reported until reset", async () => {
    const { detector } = scripted([r(0.3)]);
    const tracker = new ReceiptTracker(detector, {});
    for (let i = 0; i < 3; i += 1) await tracker.detect(blank());
    tracker.markCaptured();
    expect((await tracker.detect(blank())).geometry!.bounds).toEqual(r(0.3));
    tracker.reset();
    expect(await tracker.detect(blank())).toMatchObject({ consecutiveFrames: 1, stable: false });
  });

  it("reports a change since capture after three changed samples in a row", async () => {
    const { detector } = scripted([r(0.3)]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 99 });
    await tracker.detect(blank());
    tracker.markCaptured();
    const changed = { ...blank(), grayscale: new Uint8Array(W * H).fill(200) };
    const flags = [];
    for (let i = 0; i < 4; i += 1) flags.push((await tracker.detect(changed)).changedSinceCapture);
    expect(flags).toEqual([false, false, true, true]);
    expect((await tracker.detect(blank())).changedSinceCapture).toBe(false);
  });

  // The lock that follows a photo says whether it is the paper photographed, remembered past the
  // reset that motion over it brings.
  const shade = (value: number): FrameSample => ({ ...blank(), grayscale: new Uint8Array(W * H).fill(value) });
  /** The blank picture with a light patch over the part of the frame from (x0, y0) to (x1, y1). */
  const patched = (x0: number, y0: number, x1: number, y1: number): FrameSample => {
    const picture = blank();
    for (let y = Math.round(y0 * H); y < Math.round(y1 * H); y += 1) picture.grayscale.fill(200, y * W + Math.round(x0 * W), y * W + Math.round(x1 * W));
    return picture;
  };
  it.each([
    ["the same place, looking the same", true, r(0.3), shade(80)],
    ["the same place within the tolerances", true, r(0.32), shade(80)],
    ["the same place, looking otherwise (another receipt there)", false, r(0.3), shade(200)],
    ["the same place, a thumb's worth of it otherwise at one side", true, r(0.3), patched(0.6, 0.65, 0.7, 0.8)],
    ["the same place, a quarter of it otherwise along one side", true, r(0.3), patched(0.3, 0.65, 0.7, 0.8)],
    ["the same place, half of it otherwise (another print there)", false, r(0.3), patched(0.3, 0.2, 0.5, 0.8)],
    ["another place", false, r(0.5), shade(80)],
  ] as const)("a lock after a photo and a reset at %s is photographed: %s", async (_name, photographed, again, picture) => {
    const { detector } = scripted([r(0.3), r(0.3), r(0.3), again]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 3 });
    for (let i = 0; i < 3; i += 1) await tracker.detect(blank());
    tracker.markCaptured();
    tracker.reset();
    const locks = [];
    for (let i = 0; i < 3; i += 1) locks.push(await tracker.detect(picture));
    expect(locks.map((d) => d.photographed)).toEqual([undefined, undefined, photographed]);
  });

  it("a lock without a photo before it is no photographed paper", async () => {
    const { detector } = scripted([r(0.3)]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 2 });
    await tracker.detect(blank());
    expect((await tracker.detect(blank())).photographed).toBe(false);
  });

  it.each([
    ["a detector error", [new Error("boom")]],
    ["invalid bounds", [{ x: 0.8, y: 0.1, width: 0.4, height: 0.5 }]],
  ])("%s gives the empty detection", async (_name, script) => {
    const tracker = new ReceiptTracker(scripted(script as Array<Rect | Error>).detector, {});
    expect(await tracker.detect(blank())).toEqual({ detected: false, stable: false, consecutiveFrames: 0, geometry: null, textScore: 0, changedSinceCapture: false });
  });

  it("an invalid sample ends a lock; a superseded detection changes nothing", async () => {
    const { detector } = scripted([r(0.3)]);
    const tracker = new ReceiptTracker(detector, { stableFrameCount: 1 });
    expect((await tracker.detect(blank())).stable).toBe(true);
    expect((await tracker.detect({ ...blank(), width: 0 })).detected).toBe(false);
    const late = tracker.detect(blank());
    tracker.configure({ minTextScore: 0.2, centerTolerance: 0.1 });
    expect((await late).detected).toBe(false);
    expect((await tracker.detect(blank(), () => false)).detected).toBe(false);
    expect((await tracker.detect(blank())).consecutiveFrames).toBe(1);
  });

  it("configure passes only the paper options on", () => {
    const { detector, configured } = scripted([null]);
    new ReceiptTracker(detector, {}).configure({ minTextScore: 0.2, centerTolerance: 0.1, bottomThreshold: 0.5 });
    expect(configured).toEqual([{ minTextScore: 0.2, bottomThreshold: 0.5 }]);
  });

  it("a manual rectangle locks at once; an invalid one is ignored", async () => {
    const { detector } = scripted([null]);
    const tracker = new ReceiptTracker(detector, {});
    tracker.setManualGeometry({ bounds: { x: 0.5, y: 0.5, width: 0.6, height: 0.2 }, confidence: 1 });
    expect((await tracker.detect(blank())).detected).toBe(false);
    tracker.setManualGeometry({ bounds: r(0.1), confidence: 1 });
    expect(await tracker.detect(blank())).toMatchObject({ stable: true, consecutiveFrames: 3, geometry: { bounds: r(0.1) } });
  });

  it("locks on a real receipt scene through the paper detector", async () => {
    const tracker = new ReceiptTracker(new PaperDetector(), { stableFrameCount: 5 });
    const scene = { width: 320, height: 240, receipt: upright_receipt(320, 240, 0.3, 0.2, 0.4, 0.7) };
    let last;
    for (let i = 0; i < 5; i += 1) last = await tracker.detect(sample_of(scene, i * 100));
    expect(last!.stable).toBe(true);
    expect(last!.geometry!.bounds.x).toBeCloseTo(0.3, 1);
  });

  it.each(PATTERNED_TABLES)("settles on a receipt lying on %s, through sensor noise", async (_table, pattern) => {
    const tracker = new ReceiptTracker(new PaperDetector(), { stableFrameCount: 5 });
    const receipt = upright_receipt(320, 240, 0.3, 0.15, 0.35, 0.75);
    let last;
    for (let i = 0; i < 5; i += 1) {
      last = await tracker.detect(sample_of({ width: 320, height: 240, pattern, receipt, noise: { amplitude: 6, seed: i } }, i * 200));
    }
    expect(last).toMatchObject({ detected: true, stable: true, consecutiveFrames: 5 });
    expect(last!.geometry!.bounds.x).toBeCloseTo(0.3, 1);
    expect(last!.geometry!.bounds.height).toBeCloseTo(0.75, 1);
  });

  it.each(PATTERNED_TABLES)("never settles on an empty table of %s", async (_table, pattern) => {
    const tracker = new ReceiptTracker(new PaperDetector(), { stableFrameCount: 5 });
    for (let i = 0; i < 6; i += 1) {
      const found = await tracker.detect(sample_of({ width: 320, height: 240, pattern, noise: { amplitude: 6, seed: i } }, i * 200));
      expect(found).toMatchObject({ detected: false, stable: false });
    }
  });
});

describe("median geometry and thumbnails", () => {
  it("takes the upper middle, corners only when all have four, and ORs approximate", () => {
    const g = (x: number, approximate: boolean, withCorners: boolean): Geometry => ({
      bounds: r(x), confidence: x, approximate,
      ...(withCorners ? { corners: [{ x, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }] } : {}),
    });
    const median = median_geometry([g(0.4, false, true), g(0.1, true, true), g(0.3, false, true), g(0.2, false, true)]);
    expect(median.bounds.x).toBe(0.3);
    expect(median.approximate).toBe(true);
    expect(median.corners![0]).toEqual({ x: 0.3, y: 0 });
    expect(median_geometry([g(0.4, false, true), g(0.1, false, false)]).corners).toBeUndefined();
  });

  it("samples 32 × 32 points at cell centres", () => {
    const sample = blank();
    sample.grayscale[H * W - 1] = 7;
    const thumb = appearance_thumbnail(sample, { x: 0, y: 0, width: 1, height: 1 });
    expect(thumb).toHaveLength(1024);
    expect(thumb[1023]).toBe(7);
  });
});

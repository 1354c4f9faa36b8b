// The whole sample path with the real detectors: a receipt slides onto the table, slows to a
// stop and stays. It is photographed once, as soon as the designed waits allow, on a plain
// table and on patterned cloths alike, and never while it still moves. Samples come at the
// period the loop asks of its sampler.
import { describe, expect, it } from "vitest";
import { PATTERNED_TABLES, sample_of, type SceneReceipt, type SceneSpec, type TablePattern } from "../../support/receipt_scenes";
import { sample_path } from "../../support/sample_path";

const W = 320;
const H = 240;
const REST: SceneReceipt["corners"] = [{ x: 120, y: 30 }, { x: 215, y: 45 }, { x: 195, y: 225 }, { x: 100, y: 210 }];
const EMPTY_MS = 1000;
const SLIDE_MS = 2200;

type Paper = (t: number) => SceneReceipt | undefined;

function shifted(dx: number): SceneReceipt {
  return { corners: REST.map((c) => ({ x: c.x + dx, y: c.y })) as SceneReceipt["corners"] };
}

/** Off the table, then sliding in from the right and slowing to a stop at its rest. */
function laid_down(t: number): SceneReceipt | undefined {
  if (t < EMPTY_MS) return undefined;
  const left = Math.max(0, 1 - (t - EMPTY_MS) / SLIDE_MS);
  return shifted(Math.round(W * left ** 3));
}

/** On the table from the first frame, creeping left at `pxPerS` (sample pixels) until `stopMs`. */
function creeping(pxPerS: number, stopMs: number): Paper {
  return (t) => shifted(pxPerS * (stopMs - Math.min(t, stopMs)) / 1000);
}

function capture_path() {
  const path = sample_path({ previewSize: { width: 1280, height: 960 } });
  const { settings, store, loop, photos: saved } = path;
  let lockedAt: number | null = null;
  const sample = async (t: number, spec: SceneSpec) => {
    path.now = t;
    await loop.onSample(sample_of({ ...spec, noise: { amplitude: 3, seed: t } }, t));
    if (lockedAt === null && (store.getReceiptDetection() as { stable?: boolean } | null)?.stable === true) lockedAt = t;
  };
  return {
    saved,
    get lockedAt() { return lockedAt; },
    // The designed waits from the first candidate of the still paper on: the agreeing samples
    // that lock the framing and, counted over the same run with the first candidate's picture as
    // the reference, the steady samples, all at the stability check's period.
    lockAfterMs: (settings.receiptStableFrameCount - 1) * settings.stability.sampleIntervalMs,
    triggerAfterFirstCandidateMs: settings.stability.stableFrameCount * settings.stability.sampleIntervalMs,
    searchIntervalMs: settings.receiptSampleIntervalMs,
    /** Samples from 0 to `untilMs` at the period the loop asks for, or until `photos` are saved (default one). */
    async run(untilMs: number, pattern: TablePattern | undefined, paper: Paper, photos = 1) {
      for (let t = 0; t <= untilMs && saved.length < photos; t += path.intervalMs) await sample(t, { width: W, height: H, pattern, receipt: paper(t) });
    },
    /**
     * As `run`, on a plain table with what the scene puts on it at each time; each sample comes
     * `lagMs` later than the loop asks (a busy machine).
     */
    async runScene(untilMs: number, scene: (t: number) => Pick<SceneSpec, "receipt" | "hand">, photos: number, lagMs = 0) {
      for (let t = 0; t <= untilMs && saved.length < photos; t += path.intervalMs + lagMs) await sample(t, { width: W, height: H, ...scene(t) });
    },
  };
}

describe("a receipt laid on the table, through the real detectors", () => {
  const tables: Array<readonly [string, TablePattern | undefined]> = [["a plain table", undefined], ...PATTERNED_TABLES];

  it.each(tables)("on %s is photographed once, within the designed wait after it stops", async (_name, pattern) => {
    const path = capture_path();
    const stillFrom = EMPTY_MS + SLIDE_MS;
    await path.run(stillFrom + 4000, pattern, laid_down);
    expect(path.saved).toHaveLength(1);
    const [photo] = path.saved;
    // The paper's last sub-pixel creep may cost one more search sample.
    expect(photo!.at - stillFrom).toBeLessThanOrEqual(path.searchIntervalMs + path.triggerAfterFirstCandidateMs);
    // Cropped to the paper at rest.
    const bounds = photo!.geometry!.bounds;
    expect(bounds.x * W).toBeCloseTo(100, -1);
    expect((bounds.x + bounds.width) * W).toBeCloseTo(215, -1);
  }, 120_000);

  // Sensor noise moves the found corners a little from sample to sample: neither the framing's
  // count nor the steady count starts over for it.
  it.each(tables)("on %s, there from the first frame, locks and is photographed exactly when designed", async (_name, pattern) => {
    const path = capture_path();
    await path.run(6000, pattern, () => ({ corners: REST }));
    expect(path.lockedAt).toBe(path.lockAfterMs);
    expect(path.saved.map((photo) => photo.at)).toEqual([path.triggerAfterFirstCandidateMs]);
  }, 120_000);

  // A paper pushed slowly across the table keeps agreeing with itself from sample to sample, and a
  // plain paper changes no colour: only its motion may keep it from being photographed.
  const creeps: Array<readonly [string, number, TablePattern | undefined]> = [
    ["a plain table", 10, undefined], ["a plain table", 40, undefined], ["red gingham", 10, PATTERNED_TABLES[0]![1]],
  ];
  it.each(creeps)("on %s, creeping at %d sample pixels a second, is not photographed until it stops", async (_name, speed, pattern) => {
    const path = capture_path();
    const stopMs = 4000;
    await path.run(stopMs + 3000, pattern, creeping(speed, stopMs));
    expect(path.saved).toHaveLength(1);
    expect(path.saved[0]!.at).toBeGreaterThan(stopMs);
  }, 120_000);
});

// After its photo a receipt lies on: whatever passes over it (a lamp's highlight swept across the
// glossy paper, a hand reaching over it) and leaves it as it was is not a new receipt. Another
// receipt laid in its place, or the receipt moved elsewhere, is.
describe("a receipt lying still after its photo", () => {
  const PHOTO_MS = 800;
  const SWEEP_MS = 2000;
  /** A long highlight streak sweeping across the paper from left to right after the photo, then gone. */
  const swept = (t: number): SceneReceipt => {
    const share = (t - PHOTO_MS - 400) / SWEEP_MS;
    if (share < 0 || share > 1) return { corners: REST };
    const x = 60 + 200 * share;
    return { corners: REST, glare: { x0: x, y0: 20, x1: x - 30, y1: 235, width: 14, strength: 0.8 } };
  };
  const reaching = (t: number): { receipt: SceneReceipt; hand?: { x: number; y: number; width: number; height: number } } => {
    const share = (t - PHOTO_MS - 400) / SWEEP_MS;
    if (share < 0 || share > 1) return { receipt: { corners: REST } };
    return { receipt: { corners: REST }, hand: { x: -40 + 360 * share, y: 90, width: 40, height: 60 } };
  };
  // Another print of the same size at the same place: lines of another length, no print in places.
  const replaced = (t: number): SceneReceipt | undefined => {
    if (t < PHOTO_MS + 400) return { corners: REST };
    if (t < PHOTO_MS + 1400) return undefined;
    return { corners: REST, code: { u0: 0.2, v0: 0.45, u1: 0.8, v1: 0.8 } };
  };
  const moved = (t: number): SceneReceipt =>
    t < PHOTO_MS + 400 ? { corners: REST } : shifted(t < PHOTO_MS + 1400 ? -300 : -80);

  const cases: Array<readonly [string, (t: number) => { receipt?: SceneReceipt; hand?: SceneSpec["hand"] }, number]> = [
    ["a highlight swept across it", (t) => ({ receipt: swept(t) }), 1],
    ["a hand reaching over it", reaching, 1],
    ["another receipt laid in its place", (t) => ({ receipt: replaced(t) }), 2],
    ["the receipt laid down elsewhere", (t) => ({ receipt: moved(t) }), 2],
  ];
  it.each(cases)("with %s, is photographed as often as there are receipts", async (_name, scene, receipts) => {
    const path = capture_path();
    await path.runScene(PHOTO_MS + 400 + SWEEP_MS + 4000, scene, 2);
    expect(path.saved[0]!.at).toBe(PHOTO_MS);
    expect(path.saved).toHaveLength(receipts);
  }, 120_000);
});

// A crumpled receipt turned 20° under a thumb: after its photo the thumb slides along its side and
// rests there. On a busy machine the samples come so far apart that the thumb's slide is motion;
// the picture where the receipt lies then differs by the thumb, and the receipt is still the one
// photographed. Another receipt laid in its place, or the receipt moved, is photographed as soon
// as the samples allow.
describe("a receipt lying still after its photo, with samples coming late", () => {
  const CREASES = [{ u: 0.3, v: 0.4, angle: 0.7, shade: 0.08, tint: 3 }, { u: 0.6, v: 0.7, angle: -0.5, shade: 0.06, tint: -2 }];
  const turn = (20 * Math.PI) / 180;
  const TURNED = ([[-50, -90], [50, -90], [50, 90], [-50, 90]] as const).map(([x, y]) => ({
    x: Math.round(160 + x * Math.cos(turn) - y * Math.sin(turn)), y: Math.round(125 + x * Math.sin(turn) + y * Math.cos(turn)),
  })) as SceneReceipt["corners"];
  const crumpled: SceneReceipt = { corners: TURNED, creases: CREASES };
  const THUMB = { x: 170, y: 205, width: 22, height: 35 };
  const MOVE_MS = 6000;
  const share = (t: number) => Math.max(0, Math.min(1, (t - MOVE_MS) / 1000));
  const thumbSlid = (t: number) => ({ receipt: crumpled, hand: { ...THUMB, x: THUMB.x - Math.round(70 * share(t)) } });
  const replaced = (t: number) => t < MOVE_MS ? { receipt: crumpled, hand: THUMB }
    : t < MOVE_MS + 1000 ? {} : { receipt: { ...crumpled, code: { u0: 0.2, v0: 0.1, u1: 0.8, v1: 0.9 } }, hand: THUMB };
  const moved = (t: number) => ({
    receipt: { ...crumpled, corners: crumpled.corners.map((c) => ({ x: c.x - Math.round(90 * share(t)), y: c.y })) as SceneReceipt["corners"] },
  });

  const cases: Array<readonly [string, number, number, (t: number) => Pick<SceneSpec, "receipt" | "hand">]> = [
    ["its thumb slid along its side", 250, 1, thumbSlid],
    ["its thumb slid along its side", 500, 1, thumbSlid],
    ["another receipt laid in its place", 250, 2, replaced],
    ["another receipt laid in its place", 500, 2, replaced],
    ["the receipt pushed elsewhere", 250, 2, moved],
  ];
  it.each(cases)("with %s, samples %d ms late, is photographed %d time(s)", async (_name, lagMs, receipts, scene) => {
    const path = capture_path();
    await path.runScene(MOVE_MS + 8000, scene, 2, lagMs);
    expect(path.saved).toHaveLength(receipts);
    expect(path.saved[0]!.at).toBeLessThan(MOVE_MS);
  }, 120_000);
});

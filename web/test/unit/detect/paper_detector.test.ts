import { describe, expect, it } from "vitest";
import { accept_candidate, DEFAULT_PAPER_OPTIONS, edge_map_of, find_paper, PaperDetector, surround_edge_share } from "../../../src/detect/paper_detector";
import { convex_hull, reduce_to_quadrilateral, restore_cut_corner } from "../../../src/detect/convex_hull";
import { components_touch, edge_components, merge_adjacent_components, type EdgeComponent } from "../../../src/detect/edge_components";
import { PATTERNED_TABLES, sample_of, upright_receipt, type SceneReceipt, type SceneSpec } from "../../support/receipt_scenes";

const W = 320;
const H = 240;

async function detect(spec: SceneSpec, options = {}) {
  return new PaperDetector(options).detect(sample_of(spec));
}

describe("PaperDetector on synthetic frames", () => {
  it("finds an upright receipt as a fitted quadrilateral of its bounds", async () => {
    const result = await detect({ width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.2, 0.4, 0.7) });
    expect(result).toMatchObject({ detected: true, kinds: ["paper"], textScore: 0 });
    const g = result.geometry!;
    expect(g.approximate).toBe(false);
    expect(g.bounds.x).toBeCloseTo(0.3, 1);
    expect(g.bounds.y).toBeCloseTo(0.2, 1);
    expect(g.bounds.width).toBeCloseTo(0.4, 1);
    expect(g.bounds.height).toBeCloseTo(0.7, 1);
    expect(g.corners).toHaveLength(4);
    expect(result.overlay).toEqual([g.bounds]);
    expect(result.confidence).toBeGreaterThan(0.8);
  });

  it("finds a tilted receipt with its four corners", async () => {
    const receipt = { corners: [{ x: 110, y: 40 }, { x: 220, y: 55 }, { x: 200, y: 225 }, { x: 90, y: 210 }] as [any, any, any, any] };
    const result = await detect({ width: W, height: H, receipt });
    const corners = result.geometry!.corners!.map((c) => [Math.round(c.x * W), Math.round(c.y * H)]);
    for (const expected of receipt.corners) {
      expect(corners.some(([x, y]) => Math.abs(x! - expected.x) <= 3 && Math.abs(y! - expected.y) <= 3)).toBe(true);
    }
  });

  it("accepts a quadrilateral that lies above the bottom threshold", async () => {
    const result = await detect({ width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.05, 0.4, 0.4) });
    expect(result.detected).toBe(true);
    expect(result.geometry!.bounds.y + result.geometry!.bounds.height).toBeLessThan(0.65);
  });

  it.each([
    ["an empty table", {}],
    ["a receipt under the minimum area", { receipt: upright_receipt(W, H, 0.4, 0.4, 0.1, 0.2) }],
    ["a receipt over the maximum area", { receipt: upright_receipt(W, H, 0.02, 0.02, 0.96, 0.96) }],
  ])("finds nothing on %s", async (_name, part) => {
    expect((await detect({ width: W, height: H, ...part })).detected).toBe(false);
  });

  it.each([
    [7, 100],
    [100, 7],
  ])("never detects in a %d × %d frame", async (width, height) => {
    const result = await new PaperDetector().detect({ width, height, grayscale: new Uint8Array(width * height) });
    expect(result).toEqual({ detected: false, kinds: [], elapsedMs: 0 });
  });

  it.each([
    ["a plane of the wrong length", { width: 20, height: 20, grayscale: new Uint8Array(10) }],
    ["fractional size", { width: 20.5, height: 20, grayscale: new Uint8Array(410) }],
    ["an encoded frame without a decoder", { bytes: new Uint8Array(3), mimeType: "image/jpeg" }],
    ["nothing", null],
  ])("reports not detected for %s", async (_name, input) => {
    expect((await new PaperDetector().detect(input)).detected).toBe(false);
  });

  it("decodes encoded frames with its decoder, and a failing decoder counts as none", async () => {
    const sample = sample_of({ width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.2, 0.4, 0.7) });
    const frame = { bytes: new Uint8Array(1), mimeType: "image/jpeg" };
    expect((await new PaperDetector({}, async () => sample).detect(frame)).detected).toBe(true);
    expect((await new PaperDetector({}, async () => Promise.reject(new Error("bad"))).detect(frame)).detected).toBe(false);
  });

  it("measures elapsed time with its clock and takes configured limits", async () => {
    let t = 100;
    const detector = new PaperDetector({}, null, () => (t += 5));
    const spec = { width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.2, 0.4, 0.7) };
    expect((await detector.detect(sample_of(spec))).elapsedMs).toBe(5);
    detector.configure({ maxAreaRatio: 0.1 });
    expect((await detector.detect(sample_of(spec))).detected).toBe(false);
  });
});

describe("the box fallback", () => {
  // A candidate whose hull has only three points falls to the box test over its bounding box.
  function triangle_candidate(minX: number, minY: number, maxX: number, maxY: number): EdgeComponent {
    return {
      minX, minY, maxX, maxY, edgeCount: 3,
      extremes: [{ x: minX, y: minY }, { x: maxX, y: minY }, { x: minX, y: maxY }],
    };
  }
  const receipt = upright_receipt(W, H, 0.3, 0.25, 0.4, 0.7);
  const box = [96, 60, 223, 227] as const;

  it("accepts a printed sheet whose border shows on all sides, as an approximate box", () => {
    const map = edge_map_of(sample_of({ width: W, height: H, receipt }), DEFAULT_PAPER_OPTIONS);
    const result = accept_candidate(triangle_candidate(...box), map, DEFAULT_PAPER_OPTIONS)!;
    expect(result.geometry!.approximate).toBe(true);
    expect(result.geometry!.corners![2]).toEqual({ x: 223 / W, y: 227 / H });
    expect(result.textScore).toBeGreaterThan(0.08);
    expect(result.confidence).toBeGreaterThan(0.3);
  });

  it.each<[string, SceneSpec, readonly [number, number, number, number], object]>([
    ["a blank sheet fails the text test", { width: W, height: H, receipt: { ...receipt, printed: false } }, box, {}],
    ["a box whose bottom lies above the threshold", { width: W, height: H, receipt }, box, { bottomThreshold: 0.99 }],
    ["a box too narrow for the aspect limits", { width: W, height: H, receipt }, box, { minAspectRatio: 0.9 }],
    ["strong borders on only two sides", { width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.25, 0.8, 0.8) }, [96, 60, 200, 200] as const, {}],
  ])("refuses %s", (_name, spec, candidateBox, options) => {
    const opts = { ...DEFAULT_PAPER_OPTIONS, ...options };
    const map = edge_map_of(sample_of(spec), opts);
    expect(accept_candidate(triangle_candidate(...candidateBox), map, opts)).toBeNull();
  });
});

describe("a corner cut off the paper's outline", () => {
  // A thumb resting on a corner leaves a five-sided light area; the sides beside the cut, extended,
  // meet where the corner is.
  const PAPER = [{ x: 120, y: 30 }, { x: 215, y: 45 }, { x: 195, y: 225 }, { x: 100, y: 210 }];
  function cut(corner: number) {
    const points = [];
    for (let k = 0; k < 4; k += 1) {
      const here = PAPER[k]!;
      if (k !== corner) {
        points.push(here);
        continue;
      }
      const before = PAPER[(k + 3) % 4]!;
      const after = PAPER[(k + 1) % 4]!;
      points.push({ x: here.x + (before.x - here.x) * 0.25, y: here.y + (before.y - here.y) * 0.25 });
      points.push({ x: here.x + (after.x - here.x) * 0.25, y: here.y + (after.y - here.y) * 0.25 });
    }
    return points;
  }

  it.each([0, 1, 2, 3])("restores corner %i", (corner) => {
    const restored = restore_cut_corner(cut(corner))!;
    for (const expected of PAPER) {
      expect(Math.min(...restored.map((p) => Math.hypot(p.x - expected.x, p.y - expected.y)))).toBeLessThan(0.5);
    }
  });

  it("has nothing to restore on four corners", () => {
    expect(restore_cut_corner(PAPER)).toBeNull();
  });
});

describe("hull and components", () => {
  it("the hull drops duplicates and collinear points and needs four distinct points", () => {
    const square = [{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }, { x: 0, y: 4 }, { x: 4, y: 0 }];
    expect(convex_hull(square)).toHaveLength(4);
    expect(convex_hull([{ x: 0, y: 0 }, { x: 1, y: 1 }, { x: 2, y: 0 }])).toBeNull();
  });

  it("reduction drops the flattest vertex first", () => {
    const pentagon = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }, { x: 5, y: 10.5 }, { x: 0, y: 10 }];
    expect(reduce_to_quadrilateral(pentagon)).toEqual([{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }, { x: 0, y: 10 }]);
  });

  it("components are 8-connected, interior only, largest box first", () => {
    const w = 12;
    const mask = new Uint8Array(w * 10);
    for (const [x, y] of [[2, 2], [3, 3], [4, 4], [8, 2], [8, 3], [0, 5], [11, 5]]) mask[y! * w + x!] = 1;
    const components = edge_components(mask, w, 10);
    expect(components.map((c) => [c.minX, c.minY, c.maxX, c.maxY, c.edgeCount])).toEqual([
      [2, 2, 4, 4, 3],
      [8, 2, 8, 3, 2],
    ]);
  });

  it("merging joins boxes within one pixel that overlap enough, repeatedly", () => {
    const c = (minX: number, minY: number, maxX: number, maxY: number): EdgeComponent => ({
      minX, minY, maxX, maxY, edgeCount: 1, extremes: [{ x: minX, y: minY }],
    });
    expect(components_touch(c(0, 0, 4, 9), c(6, 0, 9, 9))).toBe(true);
    expect(components_touch(c(0, 0, 4, 9), c(7, 0, 9, 9))).toBe(false);
    expect(components_touch(c(0, 0, 4, 9), c(6, 7, 9, 20))).toBe(false);
    const merged = merge_adjacent_components([c(0, 0, 4, 9), c(20, 0, 24, 9), c(6, 0, 9, 9), c(11, 0, 18, 9)]);
    expect(merged.map((m) => [m.minX, m.maxX, m.edgeCount])).toEqual([[0, 24, 4]]);
  });

  it("one detector's kept buffers give every frame the result of fresh ones, across sizes", async () => {
    // Frames in an order that leaves edges of one behind for the next: a receipt, an empty
    // table, the receipt elsewhere, another size, the first size again, a receipt with a hand.
    const scenes: SceneSpec[] = [
      { width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.2, 0.4, 0.7) },
      { width: W, height: H },
      { width: W, height: H, receipt: upright_receipt(W, H, 0.1, 0.05, 0.5, 0.6) },
      { width: 160, height: 120, receipt: upright_receipt(160, 120, 0.2, 0.1, 0.5, 0.8) },
      { width: W, height: H, receipt: { corners: [{ x: 110, y: 40 }, { x: 220, y: 55 }, { x: 200, y: 225 }, { x: 90, y: 210 }] } },
      { width: W, height: H, receipt: upright_receipt(W, H, 0.3, 0.2, 0.4, 0.7), hand: { x: 150, y: 150, width: 60, height: 60 } },
    ];
    const detector = new PaperDetector();
    for (const spec of scenes) {
      const sample = sample_of(spec);
      const kept = await detector.detect(sample);
      const fresh = find_paper(sample, DEFAULT_PAPER_OPTIONS);
      expect(kept).toEqual(fresh === null ? expect.objectContaining({ detected: false }) : { ...fresh, elapsedMs: 0 });
    }
  });
});

describe("paper on patterned tablecloths", () => {
  // The cloth's own edges join the paper's outline: found by its brightness and colour instead.
  const UPRIGHT = upright_receipt(W, H, 0.3, 0.15, 0.35, 0.75);
  const TILTED: SceneReceipt = { corners: [{ x: 120, y: 30 }, { x: 215, y: 45 }, { x: 195, y: 225 }, { x: 100, y: 210 }] };
  const cases = PATTERNED_TABLES.flatMap(([table, pattern]) => [
    [table, "upright", pattern, UPRIGHT] as const,
    [table, "turned 9°", pattern, TILTED] as const,
  ]);

  it.each(cases)("finds the receipt's corners on %s, %s", async (_table, _pose, pattern, receipt) => {
    const result = await detect({ width: W, height: H, pattern, receipt });
    expect(result.detected).toBe(true);
    const found = result.geometry!.corners!.map((c) => ({ x: c.x * W, y: c.y * H }));
    for (const corner of receipt.corners) {
      const nearest = Math.min(...found.map((f) => Math.hypot(f.x - corner.x, f.y - corner.y)));
      // Within 2 % of the frame: a white band of the cloth can pull a corner a few pixels along it.
      expect(nearest).toBeLessThanOrEqual(0.02 * W);
    }
    expect(result.geometry!.approximate).toBe(false);
    expect(result.textScore).toBeGreaterThan(0);
  });

  function expect_corners(result: Awaited<ReturnType<typeof detect>>, receipt: SceneReceipt, tolerance: number) {
    expect(result.detected).toBe(true);
    const found = result.geometry!.corners!.map((c) => ({ x: c.x * W, y: c.y * H }));
    for (const corner of receipt.corners) {
      const nearest = Math.min(...found.map((f) => Math.hypot(f.x - corner.x, f.y - corner.y)));
      expect(nearest).toBeLessThanOrEqual(tolerance);
    }
  }

  // One threshold over the frame cut such paper in two: its dim end was darker than the cloth's
  // lit light cells, so no part of it was paper-shaped.
  it.each(PATTERNED_TABLES.flatMap(([table, pattern]) => [0.7, 0.55].map((left) => [table, left, pattern] as const)))(
    "finds the receipt on %s under a lamp to one side (light %f at the far edge)", async (_table, left, pattern) => {
      // The corner towards a light stripe may be pulled a little further along it than in even light.
      expect_corners(await detect({ width: W, height: H, pattern, receipt: TILTED, falloff: { left } }), TILTED, 0.04 * W);
    });

  // A long receipt or a page held close fills the view: corners at the frame's edge are paper, a
  // whole side along it is paper cut off (refused below).
  const FILLING: SceneReceipt = { corners: [{ x: 95, y: 0 }, { x: 235, y: 14 }, { x: 220, y: 239 }, { x: 80, y: 226 }] };
  it.each(PATTERNED_TABLES)("finds a receipt whose corners touch the frame's edge on %s", async (_table, pattern) => {
    expect_corners(await detect({ width: W, height: H, pattern, receipt: FILLING }), FILLING, 0.03 * W);
  });

  it.each(PATTERNED_TABLES)("finds nothing on an empty table of %s", async (_table, pattern) => {
    expect((await detect({ width: W, height: H, pattern })).detected).toBe(false);
  });

  const NOT_RECEIPTS: Array<[string, Partial<SceneSpec>]> = [
    ["a blank sheet", { receipt: { ...UPRIGHT, printed: false } }],
    ["a hand without paper", { hand: { x: 100, y: 60, width: 90, height: 120 } }],
    ["paper cut off by the frame's edge", { receipt: upright_receipt(W, H, 0.6, 0.1, 0.4, 0.7) }],
  ];
  it.each(NOT_RECEIPTS.flatMap(([name, part]) => PATTERNED_TABLES.map(([table, pattern]) => [name, table, part, pattern] as const)))(
    "refuses %s on %s", async (_name, _table, part, pattern) => {
      expect((await detect({ width: W, height: H, pattern, ...part })).detected).toBe(false);
    });

  it("a candidate whose surroundings are edges everywhere is not trusted, one on a plain table is", () => {
    const bounds = { x: 0.3, y: 0.12, width: 0.4, height: 0.82 };
    const plain = edge_map_of(sample_of({ width: W, height: H, receipt: UPRIGHT }), DEFAULT_PAPER_OPTIONS);
    const gingham = edge_map_of(sample_of({ width: W, height: H, receipt: UPRIGHT, pattern: PATTERNED_TABLES[0]![1] }),
      DEFAULT_PAPER_OPTIONS);
    expect(surround_edge_share(plain, bounds)).toBeLessThan(0.01);
    expect(surround_edge_share(gingham, bounds)).toBeGreaterThan(0.3);
  });
});

describe("a thumb holding the receipt down", () => {
  // The thumb reaches in from the frame's left edge over the paper's side, beside a printed code:
  // the code's dark modules join the table through the thumb, so the print is not enclosed and
  // the paper's light area opens to the table unless the thumb closes it.
  const receipt: SceneReceipt = {
    ...upright_receipt(W, H, 0.12, 0.06, 0.42, 0.84),
    code: { u0: 0.12, v0: 0.55, u1: 0.6, v1: 0.8 },
  };
  const thumb = { x: 0, y: 125, width: 70, height: 32 };
  // Red gingham's half-tone bands are as skin-coloured as the thumb, which is then not told apart.
  const tables: Array<readonly [string, Partial<SceneSpec>]> = [
    ["a plain table", {}],
    ...PATTERNED_TABLES.filter(([table]) => table !== "red gingham").map(([table, pattern]) => [table, { pattern }] as const),
  ];

  it.each(tables)("finds the whole receipt on %s", async (_table, part) => {
    const result = await detect({ width: W, height: H, receipt, hand: thumb, ...part });
    expect(result.detected).toBe(true);
    const found = result.geometry!.corners!.map((c) => ({ x: c.x * W, y: c.y * H }));
    for (const corner of receipt.corners) {
      const nearest = Math.min(...found.map((f) => Math.hypot(f.x - corner.x, f.y - corner.y)));
      expect(nearest).toBeLessThanOrEqual(0.03 * W);
    }
  });

  it.each(tables)("finds nothing for a thumb alone on %s", async (_table, part) => {
    expect((await detect({ width: W, height: H, hand: thumb, ...part })).detected).toBe(false);
  });
});

describe("paper in dim light", () => {
  // A third of the light: the paper's outline and its print are steps a third of daylight's, and
  // sensor noise is on top. Measured against the frame's own light they still show.
  const RECEIPT: SceneReceipt = { corners: [{ x: 110, y: 25 }, { x: 215, y: 40 }, { x: 200, y: 220 }, { x: 95, y: 205 }] };
  // Not the pale floral grounds: a third of their few chroma steps from the paper is within the
  // sample's noise, and nothing else tells that cloth from paper.
  const TABLES: Array<[string, Partial<SceneSpec>]> = [
    ["a plain table", {}],
    ...PATTERNED_TABLES.filter(([table]) => !table.includes("pale"))
      .map(([table, pattern]): [string, Partial<SceneSpec>] => [table, { pattern }]),
  ];
  const DIM = { gain: 0.3, noise: { amplitude: 3, seed: 5 } };

  it.each(TABLES)("finds the receipt's corners on %s", async (_table, table) => {
    const result = await detect({ width: W, height: H, ...table, ...DIM, receipt: RECEIPT });
    expect(result.detected).toBe(true);
    const found = result.geometry!.corners!.map((c) => ({ x: c.x * W, y: c.y * H }));
    for (const corner of RECEIPT.corners) {
      expect(Math.min(...found.map((f) => Math.hypot(f.x - corner.x, f.y - corner.y)))).toBeLessThanOrEqual(0.03 * W);
    }
  });

  it.each(TABLES)("finds nothing on an empty table: %s", async (_table, table) => {
    expect((await detect({ width: W, height: H, ...table, ...DIM })).detected).toBe(false);
  });
});

describe("coloured objects that are not paper", () => {
  // A card, a book or a box on a desk has a clean four-sided outline, but paper is never this colourful.
  const CARD = upright_receipt(W, H, 0.3, 0.2, 0.35, 0.55);
  it.each<[string, { r: number; g: number; b: number }, number]>([
    ["a magenta card", { r: 180, g: 60, b: 120 }, 1],
    ["a blue book", { r: 60, g: 90, b: 170 }, 1],
    ["a green box", { r: 60, g: 160, b: 80 }, 1],
  ])("refuses %s on a plain grey desk", async (_name, paper, gain) => {
    const spec: SceneSpec = { width: W, height: H, table: { r: 90, g: 90, b: 92 }, receipt: { ...CARD, paper, printed: false }, gain };
    expect((await detect(spec)).detected).toBe(false);
    // The same outline in paper's colour is taken.
    expect((await detect({ ...spec, receipt: CARD })).detected).toBe(true);
  });
});

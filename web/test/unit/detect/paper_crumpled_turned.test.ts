// The paper where automatic capture never came: a crumpled receipt on a pale floral cloth (its
// facets' colours spread further than half the way to the cloth's), a thumb over a turned
// receipt's corner (the restored corner lies between pixels), a light band of a cloth laid askew
// (taken for paper), and the paper's colour beside a pale ground's.
import { describe, expect, it } from "vitest";
import { NO_CAST } from "../../../src/detect/colour_cast";
import { has_colour, paper_colours } from "../../../src/detect/paper_colour";
import { side_along_edge } from "../../../src/detect/paper_region";
import { H, TURNED, W, detect, expect_corners, table } from "../../support/paper_detection";
import { type SceneSpec, type TablePattern } from "../../support/receipt_scenes";

// Facets a tenth lighter or darker and a few steps warmer or cooler either side of each crease.
const CREASES = [
  { u: 0.3, v: 0.2, angle: 0.5, shade: 0.08, tint: 3 },
  { u: 0.6, v: 0.5, angle: 2.2, shade: 0.06, tint: -3 },
  { u: 0.4, v: 0.8, angle: 1.2, shade: 0.07, tint: 2 },
];
const CREAM = { kind: "floral", spacing: 26, colour: { r: 220, g: 60, b: 90 }, ground: { r: 236, g: 228, b: 206 } } as const;

describe("a crumpled receipt on a pale cloth", () => {
  it.each<[string, TablePattern, Partial<SceneSpec>]>([
    ["floral on cream", CREAM, {}],
    ["floral on pale lilac", table("floral on pale lilac"), {}],
    ["floral on cream, held by a thumb", CREAM, { hand: { x: 0, y: 140, width: 110, height: 30 } }],
    ["coarse blue gingham", table("coarse blue gingham"), {}],
  ])("finds its corners on %s", async (_name, pattern, part) => {
    const receipt = { ...TURNED, creases: CREASES };
    expect_corners(await detect({ width: W, height: H, pattern, receipt, ...part }), receipt, 0.03 * W);
  });

  it.each([["floral on cream", CREAM], ["floral on pale lilac", table("floral on pale lilac")]] as const)(
    "finds nothing on an empty table of %s", async (_name, pattern) => {
      expect((await detect({ width: W, height: H, pattern })).detected).toBe(false);
    });
});

describe("a thumb over a turned receipt's corner", () => {
  // The thumb reaches in from the frame's edge over the bottom-left corner: the light area has
  // five sides, and the corner restored from the two beside the cut lies between pixels. (On a
  // plain table the edge path answers first, with the thumb in the outline.)
  const thumb = { x: 0, y: 196, width: 104, height: 26 };
  it.each<[string, Partial<SceneSpec>]>([
    ["coarse blue gingham", { pattern: table("coarse blue gingham") }],
    ["grey and white stripes", { pattern: table("grey and white stripes") }],
    ["floral on sage", { pattern: table("floral on sage") }],
  ])("finds the whole receipt on %s", async (_name, part) => {
    // The restored corner is where the sides beside the thumb meet, a few pixels off where they bend at the corner.
    expect_corners(await detect({ width: W, height: H, receipt: TURNED, hand: thumb, ...part }), TURNED, 0.04 * W);
  });
});

describe("a light band of the cloth running out of view", () => {
  // Light stripes laid askew: each band between two dark ones is a thin quadrilateral from the
  // frame's top to its bottom, whose short sides are too little of its outline to count as cut off.
  const ASKEW: TablePattern = {
    kind: "stripes", width: 22, vertical: true, slant: 0.2, colour: { r: 70, g: 90, b: 140 }, ground: { r: 238, g: 236, b: 230 },
  };
  it.each<[string, Partial<SceneSpec>]>([
    ["an empty table", {}],
    ["a thumb alone", { hand: { x: 0, y: 120, width: 80, height: 30 } }],
  ])("gives nothing for %s", async (_name, part) => {
    expect((await detect({ width: W, height: H, pattern: ASKEW, ...part })).detected).toBe(false);
  });

  it("still finds a receipt lying on it", async () => {
    expect_corners(await detect({ width: W, height: H, pattern: ASKEW, receipt: TURNED }), TURNED, 0.03 * W);
  });

  it.each<[string, Array<{ x: number; y: number }>, boolean]>([
    ["a band from the top edge to the bottom", [{ x: 80, y: 0 }, { x: 100, y: 0 }, { x: 150, y: 239 }, { x: 130, y: 239 }], true],
    ["paper cut off along the left edge", [{ x: 0, y: 40 }, { x: 150, y: 40 }, { x: 150, y: 200 }, { x: 0, y: 200 }], true],
    ["a long receipt touching the top with one corner", [{ x: 95, y: 0 }, { x: 235, y: 14 }, { x: 220, y: 239 }, { x: 80, y: 226 }], false],
    ["a receipt clear of the edges", TURNED.corners, false],
    ["a side across the frame's corner", [{ x: 0, y: 50 }, { x: 50, y: 0 }, { x: 200, y: 150 }, { x: 150, y: 200 }], false],
  ])("%s: a whole side along the frame's edge: %s", (_name, corners, along) => {
    expect(side_along_edge(corners, W, H)).toBe(along);
  });
});

describe("the paper's colour beside a pale ground", () => {
  // Half the light pixels paper (the brightest), half a cream ground 10 chroma steps off:
  // within the brightest colour's wide tolerance, so that colour alone takes paper and ground.
  const N = 400;
  const luma = new Uint8Array(N);
  const chroma = new Uint8Array(2 * N);
  const light = new Uint8Array(N).fill(1);
  for (let i = 0; i < N; i += 1) {
    const paper = i < N / 2;
    luma[i] = paper ? 240 : 218;
    chroma[2 * i] = paper ? 126 : 119;
    chroma[2 * i + 1] = paper ? 129 : 132;
  }
  const colours = paper_colours(luma, chroma, light, 240, NO_CAST);

  it("first tries the brightest colour holding only the pixels nearer it than the ground's", () => {
    const first = colours[0]!;
    expect(has_colour(first, 240, 126, 129)).toBe(true);
    expect(has_colour(first, 218, 119, 132)).toBe(false);
  });

  it("then the brightest colour with its wide tolerance, then each light colour", () => {
    expect(colours).toHaveLength(4);
    expect(colours[1]!.rivals).toHaveLength(0);
    expect(has_colour(colours[1]!, 218, 119, 132)).toBe(true);
  });
});

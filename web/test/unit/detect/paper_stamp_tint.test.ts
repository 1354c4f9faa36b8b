// The paper where a red stamp's ring runs to its side (the ring's dark stroke joins the table, so
// it is not filled as enclosed print and the paper's light area falls apart round it), and tinted
// paper on a cloth whose white cells are brighter than the paper (the paper's colour is not the
// brightest pixels', and was the only other light colour, so it was never tried), and a coloured
// card against the receipt on a plain desk (the edge path took one outline round both).
import { describe, expect, it } from "vitest";
import { NO_CAST } from "../../../src/detect/colour_cast";
import { has_colour, paper_colours } from "../../../src/detect/paper_colour";
import { H, TURNED, W, detect, expect_corners, table } from "../../support/paper_detection";
import { PATTERNED_TABLES, type SceneReceipt, type TablePattern } from "../../support/receipt_scenes";

// The right side passes x = 213 at y = 130: the ring's outer edge reaches past it.
const RING_AT_SIDE = { x: 186, y: 130, radius: 28, stroke: 2 };

describe("a stamp's ring running to the paper's side", () => {
  it.each<[string, TablePattern]>([
    ["coarse blue gingham", table("coarse blue gingham")],
    ["navy and cream checks", table("navy and cream checks")],
    ["grey and white stripes", table("grey and white stripes")],
  ])("finds the whole receipt on %s", async (_name, pattern) => {
    const receipt = { ...TURNED, stamp: RING_AT_SIDE };
    expect_corners(await detect({ width: W, height: H, pattern, receipt }), receipt, 0.03 * W);
  });

  it("still finds nothing on the empty cloths", async () => {
    for (const [, pattern] of PATTERNED_TABLES) {
      expect((await detect({ width: W, height: H, pattern })).detected).toBe(false);
    }
  });
});

describe("tinted paper on a cloth with brighter white cells", () => {
  // Most light pixels are the paper's (cream, 20 chroma steps from grey); the cloth's white cells
  // are brighter, fewer, and their colour spread by noise over many steps, so they make no light
  // colour of their own: the brightest pixels are theirs, and the paper's colour is the only one.
  const N = 1000;
  const luma = new Uint8Array(N);
  const chroma = new Uint8Array(2 * N);
  const light = new Uint8Array(N).fill(1);
  const PAPER = { luma: 228, cb: 110, cr: 136 };
  for (let i = 0; i < N; i += 1) {
    const white = i % 10 < 3;
    const spread = (k: number) => ((i * k) % 13) - 6;
    luma[i] = white ? 246 : PAPER.luma;
    chroma[2 * i] = white ? 126 + spread(7) : PAPER.cb + (i % 3) - 1;
    chroma[2 * i + 1] = white ? 129 + spread(11) : PAPER.cr + (i % 2);
  }
  const colours = paper_colours(luma, chroma, light, 246, NO_CAST);

  it("tries the paper's colour as well as the white cells'", () => {
    const paper = colours.filter((c) => has_colour(c, PAPER.luma, PAPER.cb, PAPER.cr));
    expect(paper.length).toBeGreaterThan(0);
    expect(paper.every((c) => !has_colour(c, 246, 126, 129))).toBe(true);
  });

  it("tries the brightest pixels' colour first, as before", () => {
    expect(has_colour(colours[0]!, 246, 126, 129)).toBe(true);
  });
});

describe("a coloured card lying against the receipt on a plain desk", () => {
  // The card's outline joins the receipt's: the edge path's quadrilateral holds both.
  const UPRIGHT: SceneReceipt = { corners: [{ x: 100, y: 40 }, { x: 190, y: 40 }, { x: 190, y: 210 }, { x: 100, y: 210 }] };
  it.each<[string, { x: number; y: number; width: number; height: number; colour: { r: number; g: number; b: number } }]>([
    ["a green card beside it", { x: 189, y: 90, width: 60, height: 80, colour: { r: 40, g: 170, b: 70 } }],
    ["a blue card under its corner", { x: 170, y: 170, width: 70, height: 50, colour: { r: 50, g: 90, b: 210 } }],
  ])("finds the receipt alone with %s", async (_name, card) => {
    expect_corners(await detect({ width: W, height: H, receipt: UPRIGHT, card }), UPRIGHT, 0.03 * W);
  });

  it("finds nothing for the card alone", async () => {
    const card = { x: 150, y: 80, width: 70, height: 90, colour: { r: 40, g: 170, b: 70 } };
    expect((await detect({ width: W, height: H, card })).detected).toBe(false);
  });
});

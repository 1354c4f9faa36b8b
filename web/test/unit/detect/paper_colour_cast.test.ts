// Paper under a camera's warm colour cast: white paper then lies further from grey than paper was
// allowed to (a coloured card's tint), so neither its outline nor its light area was taken. The
// cast shows in the table round it (a plain desk), or in a cloth's white cells (a blue gingham,
// whose dark cells show none); a yellow note on a neutral desk or cloth has the same tint and no
// such support, and stays refused.
import { describe, expect, it } from "vitest";
import { NO_CAST, tint_beyond_cast } from "../../../src/detect/colour_cast";
import { H, TURNED, W, detect, expect_corners, table } from "../../support/paper_detection";
import type { Rgb, SceneReceipt, SceneSpec } from "../../support/receipt_scenes";

const WARM: Rgb = { r: 1, g: 0.88, b: 0.66 };
const STRONG_WARM: Rgb = { r: 1, g: 0.85, b: 0.6 };
const GREY_DESK: Rgb = { r: 112, g: 112, b: 116 };
const CREAM: Rgb = { r: 240, g: 236, b: 214 };
// Further from grey on a neutral desk than paper is (74 steps), as near as cream paper is under the cast.
const YELLOW_NOTE: Rgb = { r: 245, g: 225, b: 120 };
const NOISE = { amplitude: 3, seed: 1 };

describe("paper under a warm colour cast", () => {
  it.each<[string, Omit<SceneSpec, "width" | "height" | "receipt">, Partial<SceneReceipt>]>([
    // The table's own colour shows the cast.
    ["cream paper on a grey desk", { table: GREY_DESK, cast: STRONG_WARM, noise: NOISE }, { paper: CREAM }],
    ["white paper on oak", { pattern: table("oak wood"), cast: WARM, noise: NOISE }, {}],
    ["cream paper on a sage floral cloth", { pattern: table("floral on sage"), cast: WARM, noise: NOISE }, { paper: CREAM }],
    ["white paper on grey and white stripes", { pattern: table("grey and white stripes"), cast: WARM, noise: NOISE }, {}],
    ["white paper on a red gingham", { pattern: table("red gingham"), cast: WARM, noise: NOISE }, {}],
    // Only the cloth's white cells show it.
    ["cream paper on a blue gingham", { pattern: table("coarse blue gingham"), cast: WARM, noise: NOISE }, { paper: CREAM }],
  ])("finds %s", async (_name, scene, paper) => {
    const receipt = { ...TURNED, ...paper };
    expect_corners(await detect({ width: W, height: H, receipt, ...scene }), receipt, 0.03 * W);
  });

  it.each<[string, Omit<SceneSpec, "width" | "height" | "receipt">]>([
    ["on a grey desk", { table: GREY_DESK, noise: NOISE }],
    ["on a blue gingham", { pattern: table("coarse blue gingham"), noise: NOISE }],
  ])("takes no printed yellow note in daylight %s", async (_name, scene) => {
    const receipt = { ...TURNED, paper: YELLOW_NOTE };
    expect((await detect({ width: W, height: H, receipt, ...scene })).detected).toBe(false);
  });

  it("finds nothing on the empty blue gingham under the cast", async () => {
    expect((await detect({ width: W, height: H, pattern: table("coarse blue gingham"), cast: WARM, noise: NOISE })).detected)
      .toBe(false);
  });
});

describe("a colour's tint beyond the frame's cast", () => {
  // A warm cast of 30 steps (per 200 of luma) seen on the table; colours at luma 200.
  const cast = { cb: -24 / 200, cr: 18 / 200 };
  it.each<[string, number, number, number]>([
    ["a colour along the cast loses the cast", -40, 30, 28],
    ["a blue colour keeps its tint", 20, -15, 35],
    ["a green colour across the cast keeps its tint", -18, -24, 42],
    ["a colour nearer grey than the cast is grey", -12, 9, 0],
  ])("%s", (_name, cb, cr, tint) => {
    expect(tint_beyond_cast(cast, 200, cb, cr)).toBeCloseTo(tint, 5);
  });

  it("takes off at most a strong cast, not all of a warm table's colour", () => {
    const woodTable = { cb: -60 / 200, cr: 60 / 200 };
    expect(tint_beyond_cast(woodTable, 200, -60, 60)).toBeGreaterThan(30);
  });

  it("leaves the distance from grey without a cast", () => {
    expect(tint_beyond_cast(NO_CAST, 180, -30, 25)).toBe(55);
  });
});

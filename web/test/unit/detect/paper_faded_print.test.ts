// Faded print on paper found by its light colour: at the sample's size only a third of its
// strokes step as far as print must, and the paper was refused as blank though its outline, light
// and colour were a receipt's. A page far from the camera is the same: its fine print blurs into a
// faint grey at the sample's size.
import { describe, expect, it } from "vitest";
import { TURNED, W, H, detect, expect_corners, table } from "../../support/paper_detection";
import type { Rgb } from "../../support/receipt_scenes";

const FADED: Rgb = { r: 200, g: 200, b: 200 };
// A page far from the camera: its print finer than the sample's pixels, blurred into a faint grey.
const BLURRED_FINE: Rgb = { r: 215, g: 215, b: 215 };
const NOISE = { amplitude: 3, seed: 1 };

describe("faded print on a patterned cloth", () => {
  it.each(["red gingham", "coarse blue gingham", "floral on sage"])("finds the receipt on %s", async (name) => {
    const receipt = { ...TURNED, ink: FADED };
    expect_corners(await detect({ width: W, height: H, pattern: table(name), noise: NOISE, receipt }), receipt, 0.03 * W);
  });

  it.each(["red gingham", "coarse blue gingham", "floral on sage"])("still takes no blank sheet on %s", async (name) => {
    const receipt = { ...TURNED, printed: false };
    expect((await detect({ width: W, height: H, pattern: table(name), noise: NOISE, receipt })).detected).toBe(false);
  });

  it.each(["red gingham", "coarse blue gingham", "floral on sage"])("finds a far page's fine print on %s", async (name) => {
    const receipt = { ...TURNED, ink: BLURRED_FINE };
    expect_corners(await detect({ width: W, height: H, pattern: table(name), noise: NOISE, receipt }), receipt, 0.03 * W);
  });
});

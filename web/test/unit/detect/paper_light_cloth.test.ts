// Paper about as light as the cloth it lies on, and of its light cells' colour: where print runs
// to the paper's edge (a printed code across it), the print joins the cloth's dark cells and the
// light part of the paper is a piece of it. The paper's colour at any light holds it whole where
// the cloth's other colours part it from the paper, and not where the cloth's shade shares it.
import { describe, expect, it } from "vitest";
import { frame_cast } from "../../../src/detect/colour_cast";
import { EdgeBuffers } from "../../../src/detect/edge_map";
import { bright_level } from "../../../src/detect/light_envelope";
import { paper_colours } from "../../../src/detect/paper_colour";
import { apart_by_colour, mark_light_and_thumbs, RegionBuffers } from "../../../src/detect/paper_region";
import { H, TURNED, W, detect, expect_corners, table } from "../../support/paper_detection";
import { sample_of, type SceneReceipt, type SceneSpec, type TablePattern } from "../../support/receipt_scenes";

// Greyer than the cloth's white cells, as paper is in a room's light beside a white cotton.
const GREY_PAPER = { r: 190, g: 188, b: 180 };
// A printed code from the paper's left edge to the middle, in the upper part.
const CODE_TO_EDGE = { u0: 0, v0: 0.1, u1: 0.5, v1: 0.4 };

describe("a receipt as light as the cloth, its print running to its edge", () => {
  it.each<[string, string, Partial<SceneReceipt>]>([
    ["coarse blue gingham", "grey paper", { paper: GREY_PAPER }],
    ["navy and cream checks", "grey paper", { paper: GREY_PAPER }],
    ["floral on sage", "grey paper", { paper: GREY_PAPER }],
    ["coarse blue gingham", "white paper under a glare", {
      paper: { r: 230, g: 228, b: 220 }, glare: { x0: 130, y0: 110, x1: 190, y1: 120, width: 25, strength: 0.9 },
    }],
  ])("finds its corners on %s (%s)", async (name, _paper, part) => {
    const receipt = { ...TURNED, code: CODE_TO_EDGE, ...part };
    expect_corners(await detect({ width: W, height: H, pattern: table(name), receipt }), receipt, 0.03 * W);
  });
});

describe("whether the table round the paper is told from it by colour", () => {
  // The paper's colour is the brightest pixels' (the first tried); its bounds with a pixel to spare.
  const bounds = { x: 91 / W, y: 29 / H, width: 132 / W, height: 194 / H };
  it.each<[string, boolean, Partial<SceneSpec>]>([
    ["coarse blue gingham", true, { pattern: table("coarse blue gingham") }],
    ["red gingham", true, { pattern: table("red gingham") }],
    ["navy and cream checks", true, { pattern: table("navy and cream checks") }],
    ["floral on sage", true, { pattern: table("floral on sage") }],
    ["oak wood", true, { pattern: table("oak wood") }],
    ["grey and white stripes", false, { pattern: table("grey and white stripes") }],
    ["a plain grey desk", false, { table: { r: 120, g: 120, b: 118 } }],
  ])("%s: told apart %s", (_name, apart, part) => {
    const frame = sample_of({ width: W, height: H, receipt: TURNED, ...part });
    const chroma = frame.chroma!;
    const bright = bright_level(frame.grayscale);
    const buffers = new RegionBuffers();
    mark_light_and_thumbs(frame, chroma, bright, new EdgeBuffers().fit(W, H), buffers);
    const cast = frame_cast(frame.grayscale, chroma, bright);
    const paper = paper_colours(frame.grayscale, chroma, buffers.light, bright, cast)[0]!;
    expect(apart_by_colour(frame, chroma, paper, buffers.light, null)).toBe(apart);
    expect(apart_by_colour(frame, chroma, paper, buffers.light, bounds)).toBe(apart);
  });
});

describe("tables whose shade has the paper's colour", () => {
  // Neutral stripes: the dark bands are the white ones' colour in less light; the colour alone
  // would take in the whole cloth.
  const GREY_STRIPES: TablePattern = {
    kind: "stripes", width: 9, slant: 0.4, vertical: true, colour: { r: 95, g: 98, b: 92 }, ground: { r: 200, g: 205, b: 195 },
  };
  it.each<[string, Partial<SceneSpec>]>([
    ["grey and white stripes", { pattern: table("grey and white stripes") }],
    ["grey stripes laid askew", { pattern: GREY_STRIPES }],
    ["a plain grey desk", { table: { r: 120, g: 120, b: 118 } }],
  ])("gives nothing on an empty table of %s", async (_name, part) => {
    expect((await detect({ width: W, height: H, ...part })).detected).toBe(false);
  });

  it("still finds a receipt with its print at its edge on a plain grey desk", async () => {
    const receipt = { ...TURNED, code: CODE_TO_EDGE };
    expect_corners(await detect({ width: W, height: H, table: { r: 120, g: 120, b: 118 }, receipt }), receipt, 0.03 * W);
  });
});

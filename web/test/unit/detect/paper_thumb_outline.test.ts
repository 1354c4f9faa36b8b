// A thumb reaching in from the view's edge across the receipt: its outline joins the paper's, and
// the edges' hull runs out of view along it (a corner at the frame's edge, part of the paper cut
// off). Where the table is skin-toned in its own shade (oak, cork), the thumb is only told apart
// from it by being lit like the paper; under a green cast, skin is told once the white's tint is
// taken off.
import { describe, expect, it } from "vitest";
import { bright_level } from "../../../src/detect/light_envelope";
import { mark_thumbs } from "../../../src/detect/thumb_mask";
import { H, TURNED, W, detect, expect_corners } from "../../support/paper_detection";
import { sample_of, type Rgb, type SceneSpec } from "../../support/receipt_scenes";

/** Skin lit like the paper it rests on (the default hand is in the table's light). */
const LIT_SKIN: Rgb = { r: 205, g: 150, b: 125 };
/** Oak in the shade round the paper: skin's chroma at under half the paper's light. */
const SHADED_OAK: Rgb = { r: 130, g: 85, b: 60 };
/** A camera's white balance gone green: skin then looks as yellow as it is red. */
const GREEN_CAST: Rgb = { r: 0.85, g: 1, b: 0.85 };
/** From the right edge over the receipt's right side, in its lower part; alone it is too small to be taken for paper. */
const ACROSS = { x: 185, y: 150, width: 135, height: 24 };

const TABLES: Array<[string, Partial<SceneSpec>]> = [
  ["a plain dark table", { hand: ACROSS }],
  ["a plain dark table, the thumb lit", { hand: { ...ACROSS, colour: LIT_SKIN } }],
  ["shaded oak", { table: SHADED_OAK, hand: { ...ACROSS, colour: LIT_SKIN } }],
  ["shaded oak in dim light", { table: SHADED_OAK, gain: 0.4, noise: { amplitude: 4, seed: 3 }, hand: { ...ACROSS, colour: LIT_SKIN } }],
  ["shaded oak under a green cast", { table: SHADED_OAK, cast: GREEN_CAST, hand: { ...ACROSS, colour: LIT_SKIN } }],
];

describe("a thumb reaching in from the view's edge across the receipt", () => {
  it.each(TABLES)("finds the whole receipt on %s", async (_name, part) => {
    expect_corners(await detect({ width: W, height: H, receipt: TURNED, ...part }), TURNED, 0.03 * W);
  });

  it.each(TABLES)("finds nothing for the thumb alone on %s", async (_name, part) => {
    expect((await detect({ width: W, height: H, ...part })).detected).toBe(false);
  });
});

describe("a thumb resting on the receipt's corner", () => {
  // On a table nearly as light as skin the thumb makes next to no edge, and the paper's outline
  // holds the corner under it; the paper found by its light restores that corner short of it, and
  // the crop (the bounds) would lose a strip of the paper.
  const CORNER = { x: 0, y: 196, width: 104, height: 26 };
  it.each<[string, Rgb]>([
    ["a grey table", { r: 115, g: 110, b: 105 }],
    ["a warm grey table", { r: 125, g: 112, b: 100 }],
  ])("keeps the whole receipt in the bounds on %s", async (_name, colour) => {
    const result = await detect({ width: W, height: H, table: colour, receipt: TURNED, hand: CORNER });
    expect(result.detected).toBe(true);
    const b = result.geometry!.bounds;
    const slack = 2;
    for (const corner of TURNED.corners) {
      expect(corner.x).toBeGreaterThanOrEqual(b.x * W - slack);
      expect(corner.x).toBeLessThanOrEqual((b.x + b.width) * W + slack);
      expect(corner.y).toBeGreaterThanOrEqual(b.y * H - slack);
      expect(corner.y).toBeLessThanOrEqual((b.y + b.height) * H + slack);
    }
  });
});

describe("marking the thumb", () => {
  /** The thumb's share marked, and the table's pixels marked beyond the reach of its shadow. */
  function marked(spec: SceneSpec): { found: boolean; inThumb: number; onTable: number } {
    const sample = sample_of(spec);
    const size = W * H;
    const out = new Uint8Array(size);
    const bright = bright_level(sample.grayscale);
    const light = sample.grayscale.map((y) => (y >= 0.6 * bright ? 1 : 0));
    const found = mark_thumbs(sample.grayscale, sample.chroma!, W, H, bright, out, new Int32Array(size), new Int32Array(size),
      Uint8Array.from(light));
    const hand = spec.hand!;
    const reach = 12;
    let inThumb = 0;
    let onTable = 0;
    for (let y = 0; y < H; y += 1) {
      for (let x = 0; x < W; x += 1) {
        if (out[y * W + x] !== 1) continue;
        if (x >= hand.x && x < hand.x + hand.width && y >= hand.y && y < hand.y + hand.height) inThumb += 1;
        else if (x < hand.x - reach || y < hand.y - reach || y >= hand.y + hand.height + reach) onTable += 1;
      }
    }
    return { found, inThumb: inThumb / (hand.width * hand.height), onTable };
  }

  it.each<[string, Partial<SceneSpec>]>([
    ["shaded oak", { table: SHADED_OAK }],
    ["shaded oak in dim light", { table: SHADED_OAK, gain: 0.4 }],
    ["a plain dark table", {}],
    ["shaded oak under a green cast", { table: SHADED_OAK, cast: GREEN_CAST }],
    ["a plain dark table under a green cast", { cast: GREEN_CAST }],
  ])("marks a lit thumb and not the table on %s", (_name, part) => {
    const { found, inThumb, onTable } = marked({ width: W, height: H, receipt: TURNED, hand: { ...ACROSS, colour: LIT_SKIN }, ...part });
    expect(found).toBe(true);
    expect(inThumb).toBeGreaterThan(0.9);
    expect(onTable).toBe(0);
  });

  it("marks nothing where the skin-toned table is lit like the paper", () => {
    const lit_oak = { r: 205, g: 150, b: 110 };
    expect(marked({ width: W, height: H, table: lit_oak, receipt: TURNED, hand: { ...ACROSS, colour: LIT_SKIN } }).found).toBe(false);
  });
});

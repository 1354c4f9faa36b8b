// The colours the paper may have. On most tables the brightest pixels are the paper's, and their
// mean colour with a generous tolerance (shading, glare, crumples) is the paper's. A pale cloth
// (a floral print on a cream, lilac or mint ground) is nearly as light as the paper and only a
// few chroma steps off it: that colour matches both, and the paper's mask spreads over the whole
// cloth. Where the light pixels hold more than one distinct colour, each is then a candidate of
// its own, holding the pixels nearer it than the others.

import { tint_beyond_cast, type ColourCast } from "./colour_cast";
import { light_scale } from "./light_envelope";

/** A candidate paper colour: its chroma at luma `luma`, and how far a paper pixel may lie from it. */
export interface PaperColour {
  cb: number;
  cr: number;
  luma: number;
  tolerance: number;
  /** The other light colours: a paper pixel lies nearer this colour than any of them. */
  rivals: readonly PaperColour[];
  /**
   * The brightest pixels are further from grey than paper is, beyond any cast the table shows:
   * paper only where light outside it has the colour too (a cast on a cloth's white cells).
   */
  sharedOnly: boolean;
}

/** Chroma distance (|ΔCb| + |ΔCr|) a paper pixel may lie from a colour with no other light colour near it. */
export const PAPER_CHROMA_TOLERANCE = 12;
/** The least tolerance between two light colours: the sample's own chroma noise is about ±1. */
const MIN_TOLERANCE = 3;
/** Colours further than this from neutral grey are a coloured cloth or object, not paper... */
const MAX_PAPER_TINT = 48;
/**
 * ...unless the light round the paper has its colour too, up to this far: under a warm cast a
 * blue or white cloth shows no cast of its own in its dark cells, but its white cells are as warm
 * as the paper (a yellowish paper lies 55–75 from grey there).
 */
const MAX_SHARED_TINT = 80;
/** Chroma range held in the histogram round neutral (wider is a tint no paper has). */
const RANGE = MAX_PAPER_TINT;
const SIDE = 2 * RANGE + 1;
/** A colour is the sum of the histogram over this many steps each way (the sample's spread). */
const WINDOW = 1;
/** Two colours nearer than this (in either chroma axis) are one. */
const SAME_COLOUR = 4;
/** A colour held by less than this share of the light pixels is a detail, not paper or ground. */
const MIN_SHARE = 0.12;
/** At most this many colours are tried. */
const MOST_COLOURS = 2;

/** Share of the frame's bright level above which a pixel's colour is the paper's mean colour. */
const REFERENCE_SHARE = 0.94;

/**
 * The mean colour of the pixels at least 0.94 of the bright level, with the wide tolerance; null
 * when it is a coloured cloth's (its tint measured beyond the frame's cast), paper only where light
 * outside it shares the colour when it is between.
 */
function brightest_colour(luma: ArrayLike<number>, chroma: Uint8Array, bright: number, cast: ColourCast): PaperColour | null {
  let sumCb = 0;
  let sumCr = 0;
  let sumLuma = 0;
  let count = 0;
  for (let i = 0; i < luma.length; i += 1) {
    if (luma[i]! < REFERENCE_SHARE * bright) continue;
    sumCb += chroma[2 * i]!;
    sumCr += chroma[2 * i + 1]!;
    sumLuma += luma[i]!;
    count += 1;
  }
  const n = Math.max(1, count);
  const paperLuma = sumLuma / n;
  // Chroma steps shrink with the light as luma steps do: in dim light a cloth a few steps off the
  // paper's colour would lie within daylight's tolerance.
  const tolerance = Math.max(MIN_TOLERANCE, PAPER_CHROMA_TOLERANCE * light_scale(paperLuma));
  const tint = tint_beyond_cast(cast, paperLuma, sumCb / n - 128, sumCr / n - 128);
  if (tint > MAX_SHARED_TINT) return null;
  return { cb: sumCb / n, cr: sumCr / n, luma: paperLuma, tolerance, rivals: [], sharedOnly: tint > MAX_PAPER_TINT };
}

/**
 * The candidate colours, in the order they are tried: the brightest pixels' mean, then (when the
 * light pixels, marked in `light`, hold more than one) each distinct light colour, most common
 * first. `chroma` holds Cb and Cr per pixel; `bright` is the frame's bright level; `cast` the
 * frame's colour cast (`colour_cast.ts`).
 */
export function paper_colours(luma: ArrayLike<number>, chroma: Uint8Array, light: Uint8Array, bright: number,
  cast: ColourCast): PaperColour[] {
  const brightest = brightest_colour(luma, chroma, bright, cast);
  if (brightest === null) return [];
  // Where the brightest colour is paper only if shared, so is every other light colour.
  const distinct = light_colours(luma, chroma, light).map((c) => ({ ...c, sharedOnly: brightest.sharedOnly }));
  const differs = (c: PaperColour) =>
    Math.abs(c.cb - brightest.cb) > SAME_COLOUR || Math.abs(c.cr - brightest.cr) > SAME_COLOUR;
  // One distinct light colour apart from the brightest pixels': a tinted paper on a cloth whose
  // white cells, fewer than the paper's pixels, are brighter than it (cream paper on gingham).
  if (distinct.length < 2) return [brightest, ...distinct.filter(differs)];
  // The light colour nearest the brightest pixels' is the paper's; another one apart from it is a
  // pale ground's, which the wide tolerance would take in with the paper (a quadrilateral of paper
  // and ground). The paper is first looked for in the pixels nearer its own colour; where its
  // facets or shading spread it towards the ground's, the wide tolerance alone follows.
  const apart = (c: PaperColour) => Math.abs(c.cb - brightest.cb) + Math.abs(c.cr - brightest.cr);
  const nearest = distinct.reduce((best, c) => (apart(c) < apart(best) ? c : best));
  const rivals = distinct.filter((c) => c !== nearest && differs(c));
  return [...(rivals.length > 0 ? [{ ...brightest, rivals }] : []), brightest, ...distinct];
}

/** The distinct colours of the light pixels, most common first, each with its tolerance. */
function light_colours(luma: ArrayLike<number>, chroma: Uint8Array, light: Uint8Array): PaperColour[] {
  const counts = new Uint32Array(SIDE * SIDE);
  const lumaSums = new Float64Array(SIDE * SIDE);
  let total = 0;
  for (let i = 0; i < luma.length; i += 1) {
    if (light[i] === 0) continue;
    const b = chroma[2 * i]! - 128 + RANGE;
    const r = chroma[2 * i + 1]! - 128 + RANGE;
    total += 1;
    if (b < 0 || b >= SIDE || r < 0 || r >= SIDE) continue;
    counts[r * SIDE + b]! += 1;
    lumaSums[r * SIDE + b]! += luma[i]!;
  }
  if (total === 0) return [];
  const windowed = (b: number, r: number) => {
    let count = 0;
    let sumB = 0;
    let sumR = 0;
    let sumLuma = 0;
    for (let y = Math.max(0, r - WINDOW); y <= Math.min(SIDE - 1, r + WINDOW); y += 1) {
      for (let x = Math.max(0, b - WINDOW); x <= Math.min(SIDE - 1, b + WINDOW); x += 1) {
        const n = counts[y * SIDE + x]!;
        count += n;
        sumB += n * x;
        sumR += n * y;
        sumLuma += lumaSums[y * SIDE + x]!;
      }
    }
    return { count, b: sumB / Math.max(1, count), r: sumR / Math.max(1, count), luma: sumLuma / Math.max(1, count) };
  };
  const peaks: { count: number; b: number; r: number; luma: number }[] = [];
  const taken = new Uint8Array(SIDE * SIDE);
  while (peaks.length < MOST_COLOURS) {
    let best = -1;
    let bestCount = 0;
    for (let k = 0; k < counts.length; k += 1) {
      if (taken[k] !== 0 || counts[k] === 0) continue;
      const w = windowed(k % SIDE, Math.floor(k / SIDE));
      if (w.count > bestCount) {
        bestCount = w.count;
        best = k;
      }
    }
    if (best < 0 || bestCount < MIN_SHARE * total) break;
    const peak = windowed(best % SIDE, Math.floor(best / SIDE));
    peaks.push(peak);
    const pb = best % SIDE;
    const pr = Math.floor(best / SIDE);
    for (let y = Math.max(0, pr - SAME_COLOUR); y <= Math.min(SIDE - 1, pr + SAME_COLOUR); y += 1) {
      for (let x = Math.max(0, pb - SAME_COLOUR); x <= Math.min(SIDE - 1, pb + SAME_COLOUR); x += 1) taken[y * SIDE + x] = 1;
    }
  }
  const colours = peaks.map((p): PaperColour => ({
    cb: p.b - RANGE + 128,
    cr: p.r - RANGE + 128,
    luma: p.luma,
    tolerance: Math.max(MIN_TOLERANCE, PAPER_CHROMA_TOLERANCE * light_scale(p.luma)),
    rivals: [],
    sharedOnly: false,
  }));
  return colours.map((c) => ({ ...c, rivals: colours.filter((other) => other !== c) }));
}

/**
 * The chroma distance of a pixel from the colour, the colour taken at the pixel's own light: a
 * tinted paper's chroma shrinks towards neutral where less light falls on it.
 */
export function chroma_distance(colour: PaperColour, luma: number, cb: number, cr: number): number {
  const scale = luma / Math.max(1, colour.luma);
  return Math.abs(cb - 128 - (colour.cb - 128) * scale) + Math.abs(cr - 128 - (colour.cr - 128) * scale);
}

/**
 * Whether a pixel has the colour: within its tolerance, and nearer it than any rival colour by
 * more than the sample's noise (a crumpled or shaded paper's chroma spreads further than half the
 * way to a pale ground's colour, but stays on its own side).
 */
export function has_colour(colour: PaperColour, luma: number, cb: number, cr: number): boolean {
  const distance = chroma_distance(colour, luma, cb, cr);
  if (distance > colour.tolerance) return false;
  for (const rival of colour.rivals) if (chroma_distance(rival, luma, cb, cr) <= distance + MIN_TOLERANCE) return false;
  return true;
}

type Box = { minX: number; minY: number; maxX: number; maxY: number };

/**
 * False when the box's mean colour is further from neutral grey, beyond the frame's cast, than
 * paper ever is (a coloured card, a book, a coloured cloth): its outline may be a fine
 * quadrilateral, but it is not paper.
 */
export function paper_tinted(chroma: Uint8Array, luma: ArrayLike<number>, width: number, box: Box, cast: ColourCast): boolean {
  let sumCb = 0;
  let sumCr = 0;
  let sumLuma = 0;
  let count = 0;
  for (let y = box.minY; y <= box.maxY; y += 1) {
    for (let x = box.minX, i = y * width + x; x <= box.maxX; x += 1, i += 1) {
      sumCb += chroma[2 * i]!;
      sumCr += chroma[2 * i + 1]!;
      sumLuma += luma[i]!;
      count += 1;
    }
  }
  const n = Math.max(1, count);
  return tint_beyond_cast(cast, sumLuma / n, sumCb / n - 128, sumCr / n - 128) <= MAX_PAPER_TINT;
}

/**
 * Share of the box's pixels further from neutral grey, beyond the frame's cast, than paper ever
 * is: an object lying against the paper (a card, a box), taken into one outline with it. A
 * stamp's ink is a little.
 */
export function coloured_share(chroma: Uint8Array, luma: ArrayLike<number>, width: number, box: Box, cast: ColourCast): number {
  let coloured = 0;
  let count = 0;
  for (let y = box.minY; y <= box.maxY; y += 1) {
    for (let x = box.minX, i = y * width + x; x <= box.maxX; x += 1, i += 1) {
      const cb = chroma[2 * i]! - 128;
      const cr = chroma[2 * i + 1]! - 128;
      // Most pixels are nearer grey than that; the cast is taken off only where it may matter.
      if (Math.abs(cb) + Math.abs(cr) > MAX_PAPER_TINT && tint_beyond_cast(cast, luma[i]!, cb, cr) > MAX_PAPER_TINT) {
        coloured += 1;
      }
      count += 1;
    }
  }
  return coloured / Math.max(1, count);
}

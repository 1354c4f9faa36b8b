// The frame's colour cast. A camera whose white balance has gone warm (or green, or blue) tints
// every pixel in proportion to its light: white paper under a warm cast lies 40–60 chroma steps
// from neutral grey, as far as a coloured card does, and was refused as one. The cast shows in the
// table round the paper as well; a coloured object on a neutral desk does not tint the desk. So a
// colour's tint is measured after taking off the part of it that the table's colour shares.

/** The table's chroma per step of luma (Cb, Cr), from the pixels clear of the paper's light. */
export interface ColourCast {
  cb: number;
  cr: number;
}

export const NO_CAST: ColourCast = { cb: 0, cr: 0 };

/** Pixels at least this share of the frame's bright level are paper or glare, not the table. */
const TABLE_LIGHT_SHARE = 0.6;
/** Below this luma a pixel's chroma is mostly noise and JPEG rounding. */
const MIN_TABLE_LUMA = 32;
/** With fewer table pixels than this share of the frame, no cast is taken from them. */
const MIN_TABLE_SHARE = 0.1;
/**
 * The most cast taken off, in chroma steps per 200 of luma (its length): a warm white balance
 * moves a grey desk 20–35. A wood table shows about 70 without any cast, and all of it taken off
 * would pass a yellow note lying on it as paper.
 */
const MOST_CAST = 60;
const RANGE = 128;

/** The median of a histogram of whole values in -RANGE..RANGE. */
function median(histogram: Uint32Array, count: number): number {
  let running = 0;
  for (let v = 0; v < histogram.length; v += 1) {
    running += histogram[v]!;
    if (2 * running >= count) return v - RANGE;
  }
  return 0;
}

/**
 * The table's colour per step of luma: the median, over the pixels darker than paper, of each
 * pixel's chroma over its luma. A cast moves the whole table by it; so does a coloured table.
 */
export function frame_cast(luma: ArrayLike<number>, chroma: Uint8Array, bright: number): ColourCast {
  const cbs = new Uint32Array(2 * RANGE + 1);
  const crs = new Uint32Array(2 * RANGE + 1);
  const ceiling = TABLE_LIGHT_SHARE * bright;
  let count = 0;
  for (let i = 0; i < luma.length; i += 1) {
    const y = luma[i]!;
    if (y < MIN_TABLE_LUMA || y >= ceiling) continue;
    // Per 200 of luma, in whole steps.
    const scale = 200 / y;
    cbs[clamp(Math.round((chroma[2 * i]! - 128) * scale)) + RANGE]! += 1;
    crs[clamp(Math.round((chroma[2 * i + 1]! - 128) * scale)) + RANGE]! += 1;
    count += 1;
  }
  if (count < MIN_TABLE_SHARE * luma.length) return NO_CAST;
  return { cb: median(cbs, count) / 200, cr: median(crs, count) / 200 };
}

function clamp(v: number): number {
  return Math.max(-RANGE, Math.min(RANGE, v));
}

/**
 * How far a colour (chroma offsets from neutral at luma `luma`) lies from grey once the cast is
 * taken off, as |ΔCb| + |ΔCr|. Only the colour's part along the cast is taken off, never more than
 * the cast nor more than `MOST_CAST`: a blue paper on a warm table, or a green card under a blue
 * cast, keeps its own tint.
 */
export function tint_beyond_cast(cast: ColourCast, luma: number, cb: number, cr: number): number {
  const size = Math.hypot(cast.cb, cast.cr) * luma;
  if (size === 0) return Math.abs(cb) + Math.abs(cr);
  const alongCb = cast.cb / Math.hypot(cast.cb, cast.cr);
  const alongCr = cast.cr / Math.hypot(cast.cb, cast.cr);
  const along = Math.min(Math.max(0, cb * alongCb + cr * alongCr), size, (MOST_CAST * luma) / 200);
  return Math.abs(cb - along * alongCb) + Math.abs(cr - along * alongCr);
}

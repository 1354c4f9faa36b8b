// A thumb holding the receipt down. It reaches in from outside the view and lies over the paper's
// side, often beside the printed codes: the dark print then joins the table through it, so the
// print is not filled as enclosed and the paper's light area opens to the table. Marking the
// thumb lets the fill stop at it and lets the paper's outline pass over it.

import { each_edge_pixel } from "./frame_edge";

/**
 * Skin's chroma (Cb, Cr offsets from neutral): warm, and redder than it is yellow, which parts it
 * from oak, cork and brown checks (as warm, but yellower).
 */
const SKIN_CB = [-45, -6] as const;
const SKIN_CR = [8, 50] as const;
/** Skin lit like the paper is well above the table's shadows; the darkest share of the bright level. */
const SKIN_LIGHT_SHARE = 0.35;
/** A thumb is small; a skin-coloured table (oak, cork) covering more of the view is not one. */
const MAX_THUMB_SHARE = 0.15;
/** The thumb's own shadow and dark rim round it, in pixels of the sample, count with it. */
const SHADOW_REACH = 10;
/** Smaller patches are a few warm pixels of a pattern, not a thumb. */
const MIN_THUMB_SHARE = 0.004;

/**
 * Where a skin-coloured table joins the walk (a dim oak or cork desk passes as skin in its own
 * shade), the walk is tried again above this share of the bright level: a thumb is lit like the
 * paper under it, the table lies in the shade round the paper. Not where the lit part is itself
 * more than a thumb: a cloth's skin-toned half-tones (red gingham) would part into thumb-sized bits.
 */
const LIT_SKIN_SHARE = 0.5;

/** Chroma per step of luma (Cb, Cr): what a camera's cast adds to a neutral colour. */
interface Tint {
  cb: number;
  cr: number;
}

const NO_TINT: Tint = { cb: 0, cr: 0 };
/**
 * The least tint of the white, in chroma steps per 200 of luma, that is a cast to take off: paper's
 * own off-white is a few steps; a green or blue cast moves it 15–20. Taking off a few steps only
 * tips a skin-toned cloth's half-tones (red gingham) over into skin.
 */
const LEAST_CAST = 10;

function skin(luma: number, cb: number, cr: number, floor: number, white: Tint): boolean {
  const b = cb - 128 - white.cb * luma;
  const r = cr - 128 - white.cr * luma;
  return luma >= floor && b >= SKIN_CB[0] && b <= SKIN_CB[1] && r >= SKIN_CR[0] && r <= SKIN_CR[1] && r >= -b;
}

/** The median chroma per step of luma of the light pixels (the paper, a cloth's white cells): the white's tint. */
function white_tint(luma: ArrayLike<number>, chroma: Uint8Array, light: Uint8Array): Tint {
  const cbs = new Uint32Array(257);
  const crs = new Uint32Array(257);
  let count = 0;
  for (let i = 0; i < luma.length; i += 1) {
    if (light[i] !== 1 || luma[i]! === 0) continue;
    // Per 200 of luma, in whole steps.
    const scale = 200 / luma[i]!;
    cbs[Math.max(-128, Math.min(128, Math.round((chroma[2 * i]! - 128) * scale))) + 128]! += 1;
    crs[Math.max(-128, Math.min(128, Math.round((chroma[2 * i + 1]! - 128) * scale))) + 128]! += 1;
    count += 1;
  }
  const median = (histogram: Uint32Array) => {
    let running = 0;
    for (let v = 0; v < histogram.length; v += 1) {
      running += histogram[v]!;
      if (2 * running >= count) return (v - 128) / 200;
    }
    return 0;
  };
  return count === 0 ? NO_TINT : { cb: median(cbs), cr: median(crs) };
}

/**
 * Marks in `out` the skin-coloured areas that reach the frame's edge and are thumb-sized; true
 * when there is one, grown by its shadow's reach into what is not light (`light`). `stack` and
 * `visited` are work arrays of the frame's size. Where skin as it is shows no thumb, it is looked
 * for once more with the tint of the frame's light pixels taken off: a camera's cast moves the
 * thumb as it moves the paper (a green cast leaves skin as yellow as it is red).
 */
export function mark_thumbs(
  luma: ArrayLike<number>,
  chroma: Uint8Array,
  width: number,
  height: number,
  bright: number,
  out: Uint8Array,
  stack: Int32Array,
  visited: Int32Array,
  light: Uint8Array,
): boolean {
  let any = walk_thumbs(luma, chroma, width, height, bright, NO_TINT, out, stack, visited);
  if (!any) {
    const white = white_tint(luma, chroma, light);
    if (Math.hypot(white.cb, white.cr) * 200 >= LEAST_CAST) any = walk_thumbs(luma, chroma, width, height, bright, white, out, stack, visited);
  }
  if (any) grow_into_dark(out, light, width, height, SHADOW_REACH, stack, visited);
  return any;
}

/** The thumbs in `out` (1, else 0), skin judged after taking off `white`; true when there is one. */
function walk_thumbs(luma: ArrayLike<number>, chroma: Uint8Array, width: number, height: number, bright: number,
  white: Tint, out: Uint8Array, stack: Int32Array, visited: Int32Array): boolean {
  const size = width * height;
  let floor = SKIN_LIGHT_SHARE * bright;
  const litFloor = LIT_SKIN_SHARE * bright;
  // Pixels are judged only as the walks from the edge reach them (most of the frame never is):
  // 0 not judged, 1 not skin, 2 skin walked, 3 thumb, 4 skin walked but more than a thumb.
  out.fill(0);
  const judged_skin = (i: number) => {
    if (out[i] !== 0) return false;
    if (skin(luma[i]!, chroma[2 * i]!, chroma[2 * i + 1]!, floor, white)) return true;
    out[i] = 1;
    return false;
  };
  let any = false;
  let tooLarge = false;
  let litInLarge = 0;
  const walk = (start: number) => {
    if (!judged_skin(start)) return;
    let top = 0;
    let count = 0;
    out[start] = 2;
    stack[top++] = start;
    while (top > 0) {
      const i = stack[--top]!;
      visited[count++] = i;
      const x = i % width;
      const y = (i - x) / width;
      for (let ny = Math.max(0, y - 1); ny <= Math.min(height - 1, y + 1); ny += 1) {
        for (let nx = Math.max(0, x - 1); nx <= Math.min(width - 1, x + 1); nx += 1) {
          const n = ny * width + nx;
          if (judged_skin(n)) {
            out[n] = 2;
            stack[top++] = n;
          }
        }
      }
    }
    const thumb = count >= MIN_THUMB_SHARE * size && count <= MAX_THUMB_SHARE * size;
    const mark = thumb ? 3 : count > MAX_THUMB_SHARE * size ? 4 : 2;
    for (let k = 0; k < count; k += 1) {
      out[visited[k]!] = mark;
      if (mark === 4 && luma[visited[k]!]! >= litFloor) litInLarge += 1;
    }
    any ||= thumb;
    tooLarge ||= mark === 4;
  };
  each_edge_pixel(width, height, walk);
  if (tooLarge && litInLarge <= MAX_THUMB_SHARE * size) {
    // The too large areas are judged again, only their lit part counting as skin.
    for (let i = 0; i < size; i += 1) if (out[i] === 4) out[i] = 0;
    floor = litFloor;
    each_edge_pixel(width, height, walk);
  }
  for (let i = 0; i < size; i += 1) out[i] = out[i] === 3 ? 1 : 0;
  return any;
}

/**
 * Grows the thumb by `reach` steps through pixels that are not light (`light` 0): its shadow and
 * dark rim, and the print right beside it, but never the paper round it. `front` and `next` hold
 * the frontiers.
 */
function grow_into_dark(thumb: Uint8Array, light: Uint8Array, width: number, height: number, reach: number,
  front: Int32Array, next: Int32Array): void {
  let count = 0;
  for (let i = 0; i < width * height; i += 1) if (thumb[i] === 1) front[count++] = i;
  let from = front;
  let to = next;
  for (let step = 0; step < reach && count > 0; step += 1) {
    let added = 0;
    for (let k = 0; k < count; k += 1) {
      const i = from[k]!;
      const x = i % width;
      const y = (i - x) / width;
      for (let ny = Math.max(0, y - 1); ny <= Math.min(height - 1, y + 1); ny += 1) {
        for (let nx = Math.max(0, x - 1); nx <= Math.min(width - 1, x + 1); nx += 1) {
          const n = ny * width + nx;
          if (thumb[n] === 0 && light[n] === 0) {
            thumb[n] = 1;
            to[added++] = n;
          }
        }
      }
    }
    [from, to] = [to, from];
    count = added;
  }
}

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

function skin(luma: number, cb: number, cr: number, floor: number): boolean {
  const b = cb - 128;
  const r = cr - 128;
  return luma >= floor && b >= SKIN_CB[0] && b <= SKIN_CB[1] && r >= SKIN_CR[0] && r <= SKIN_CR[1] && r >= -b;
}

/**
 * Marks in `out` the skin-coloured areas that reach the frame's edge and are thumb-sized; true
 * when there is one, grown by its shadow's reach into what is not light (`light`). `stack` and
 * `visited` are work arrays of the frame's size.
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
  const size = width * height;
  const floor = SKIN_LIGHT_SHARE * bright;
  // Pixels are judged only as the walks from the edge reach them (most of the frame never is):
  // 0 not judged, 1 not skin, 2 skin walked, 3 thumb.
  out.fill(0);
  const judged_skin = (i: number) => {
    if (out[i] !== 0) return false;
    if (skin(luma[i]!, chroma[2 * i]!, chroma[2 * i + 1]!, floor)) return true;
    out[i] = 1;
    return false;
  };
  let any = false;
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
    for (let k = 0; k < count; k += 1) out[visited[k]!] = thumb ? 3 : 2;
    any ||= thumb;
  };
  each_edge_pixel(width, height, walk);
  for (let i = 0; i < size; i += 1) out[i] = out[i] === 3 ? 1 : 0;
  if (any) grow_into_dark(out, light, width, height, SHADOW_REACH, stack, visited);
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

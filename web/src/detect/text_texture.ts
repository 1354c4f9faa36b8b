// How much print a box holds: the share of sharp luma steps between neighbouring pixels inside
// it. Paper with text has many; a blank sheet, a hand or a plain cloth has few.

export interface PixelBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

import { light_scale } from "./light_envelope";
import type { Point } from "./types";

const TEXT_STEP = 35;

/**
 * The step that counts as print in a frame whose bright level is `bright`. Print steps shrink
 * with the light (ink on paper at luma 70 is a step of 30, not 100), so dim paper is measured
 * against its own light.
 */
export function text_step_for(bright: number): number {
  return Math.round(TEXT_STEP * light_scale(bright));
}

/** Steps above `step` to the left and upper neighbours over the box less a 2-pixel margin, per comparison. */
export function text_score(box: PixelBox, luma: ArrayLike<number>, width: number, step = TEXT_STEP): number {
  const w = box.maxX - box.minX + 1;
  const h = box.maxY - box.minY + 1;
  let steps = 0;
  for (let y = box.minY + 2; y <= box.maxY - 2; y += 1) {
    for (let x = box.minX + 2, i = y * width + x; x <= box.maxX - 2; x += 1, i += 1) {
      const v = luma[i]!;
      if (Math.abs(v - luma[i - 1]!) > step) steps += 1;
      if (Math.abs(v - luma[i - width]!) > step) steps += 1;
    }
  }
  return steps / Math.max(1, Math.max(1, w - 4) * Math.max(1, h - 4) * 2);
}

/**
 * The same measure inside a convex quadrilateral drawn in `margin` pixels from its sides, for a
 * turned paper: its bounding box holds the table at its corners, whose cloth or grain would count
 * as print on a blank sheet.
 */
export function text_score_inside(corners: readonly Point[], margin: number, luma: ArrayLike<number>, width: number,
  height: number, step = TEXT_STEP): number {
  const n = corners.length;
  const turn = Math.sign((corners[1]!.x - corners[0]!.x) * (corners[2]!.y - corners[0]!.y) -
    (corners[1]!.y - corners[0]!.y) * (corners[2]!.x - corners[0]!.x)) || 1;
  // Each side as a unit normal pointing in, and its offset: inside where every distance is at least the margin.
  const sides = corners.map((a, k) => {
    const b = corners[(k + 1) % n]!;
    const length = Math.max(1e-9, Math.hypot(b.x - a.x, b.y - a.y));
    const nx = (-turn * (b.y - a.y)) / length;
    const ny = (turn * (b.x - a.x)) / length;
    return { nx, ny, offset: nx * a.x + ny * a.y };
  });
  const within = (x: number, y: number) => sides.every((s) => s.nx * x + s.ny * y - s.offset >= margin);
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  let steps = 0;
  let count = 0;
  for (let y = Math.max(1, Math.ceil(Math.min(...ys))); y <= Math.min(height - 1, Math.floor(Math.max(...ys))); y += 1) {
    for (let x = Math.max(1, Math.ceil(Math.min(...xs))); x <= Math.min(width - 1, Math.floor(Math.max(...xs))); x += 1) {
      if (!within(x, y) || !within(x - 1, y) || !within(x, y - 1)) continue;
      const i = y * width + x;
      const v = luma[i]!;
      if (Math.abs(v - luma[i - 1]!) > step) steps += 1;
      if (Math.abs(v - luma[i - width]!) > step) steps += 1;
      count += 2;
    }
  }
  return steps / Math.max(1, count);
}

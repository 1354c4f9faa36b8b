// How much print a box holds: the share of sharp luma steps between neighbouring pixels inside
// it. Paper with text has many; a blank sheet, a hand or a plain cloth has few.

export interface PixelBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

import { light_scale } from "./light_envelope";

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

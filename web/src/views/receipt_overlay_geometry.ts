// Normalised rectangles as the receipt overlay shows and edits them: mirroring for a mirrored
// preview and the resize of one corner or edge, kept inside the frame and above a minimum size.
import type { Rect } from '../detect/types';

export const DEFAULT_MIN_RECT_SIZE = 0.04;

const round6 = (value: number) => Math.round(value * 1e6) / 1e6;
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function mirror_normalized_rect(rect: Rect, mirrored: boolean): Rect {
  if (!mirrored) return { ...rect };
  return { x: round6(1 - rect.x - rect.width), y: rect.y, width: rect.width, height: rect.height };
}

/** `handle` is any combination of "n", "e", "s" and "w"; dx and dy are fractions of the frame. */
export function resize_normalized_rect(rect: Rect, handle: string, dx: number, dy: number, minSize = DEFAULT_MIN_RECT_SIZE): Rect {
  const min = clamp(Number.isFinite(minSize) ? minSize : DEFAULT_MIN_RECT_SIZE, 0.01, 0.5);
  let left = clamp(rect.x, 0, 1);
  let top = clamp(rect.y, 0, 1);
  let right = Math.min(1, Math.max(rect.x + rect.width, left + min));
  let bottom = Math.min(1, Math.max(rect.y + rect.height, top + min));
  if (handle.includes('w')) left = clamp(left + dx, 0, right - min);
  if (handle.includes('e')) right = clamp(right + dx, left + min, 1);
  if (handle.includes('n')) top = clamp(top + dy, 0, bottom - min);
  if (handle.includes('s')) bottom = clamp(bottom + dy, top + min, 1);
  return { x: round6(left), y: round6(top), width: round6(right - left), height: round6(bottom - top) };
}

// The projective map from the unit square onto a receipt's four pixel corners.
import type { Point } from "../detect/types";
import { CropMessage, crop_error } from "./crop_errors";

/** h0..h7 and the fixed 1: x = (h0 u + h1 v + h2) / d, y = (h3 u + h4 v + h5) / d, d = h6 u + h7 v + 1. */
export type Homography = readonly [number, number, number, number, number, number, number, number, number];

const UNIT_SQUARE: readonly Point[] = [
  { x: 0, y: 0 },
  { x: 1, y: 0 },
  { x: 1, y: 1 },
  { x: 0, y: 1 },
];
const MIN_PIVOT = 1e-10;

export function compute_homography(corners: readonly Point[]): Homography {
  if (corners.length !== 4) throw crop_error(CropMessage.invalidGeometry);
  const rows: number[][] = [];
  for (let i = 0; i < 4; i += 1) {
    const { x: u, y: v } = UNIT_SQUARE[i]!;
    const { x, y } = corners[i]!;
    rows.push([u, v, 1, 0, 0, 0, -u * x, -v * x, x]);
    rows.push([0, 0, 0, u, v, 1, -u * y, -v * y, y]);
  }
  for (let col = 0; col < 8; col += 1) {
    let pivotRow = col;
    for (let r = col + 1; r < 8; r += 1) {
      if (Math.abs(rows[r]![col]!) > Math.abs(rows[pivotRow]![col]!)) pivotRow = r;
    }
    const pivot = rows[pivotRow]![col]!;
    if (!(Math.abs(pivot) >= MIN_PIVOT)) throw crop_error(CropMessage.invalidGeometry);
    [rows[col], rows[pivotRow]] = [rows[pivotRow]!, rows[col]!];
    const pivotLine = rows[col]!;
    for (let k = col; k < 9; k += 1) pivotLine[k] = pivotLine[k]! / pivot;
    for (let r = 0; r < 8; r += 1) {
      if (r === col) continue;
      const line = rows[r]!;
      const factor = line[col]!;
      if (factor === 0) continue;
      for (let k = col; k < 9; k += 1) line[k] = line[k]! - factor * pivotLine[k]!;
    }
  }
  const h = rows.map((line) => line[8]!);
  return [h[0]!, h[1]!, h[2]!, h[3]!, h[4]!, h[5]!, h[6]!, h[7]!, 1];
}

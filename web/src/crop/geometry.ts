// Geometry checks shared by every crop path (page, worker, fallback): a crop only ever
// runs on clamped bounds and, for perspective, a strictly convex quadrilateral.
import type { Geometry, Point } from "../detect/types";
import { CropMessage, crop_error } from "./crop_errors";

const MIN_AREA = 1e-8;
const MIN_TURN = 1e-8;

function clamp_unit(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function shoelace_sum(points: readonly Point[]): number {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

function is_strictly_convex(points: readonly Point[]): boolean {
  let positive = 0;
  let negative = 0;
  for (let i = 0; i < points.length; i += 1) {
    const p = points[(i + points.length - 1) % points.length]!;
    const c = points[i]!;
    const n = points[(i + 1) % points.length]!;
    const cross = (c.x - p.x) * (n.y - c.y) - (c.y - p.y) * (n.x - c.x);
    if (cross > MIN_TURN) positive += 1;
    else if (cross < -MIN_TURN) negative += 1;
  }
  return positive === points.length || negative === points.length;
}

/** Clamped, strictly convex corners in the given order, or a thrown "Invalid receipt geometry". */
export function normalize_corners(corners: unknown): Point[] {
  if (!Array.isArray(corners) || corners.length !== 4) throw crop_error(CropMessage.invalidGeometry);
  const clamped: Point[] = [];
  for (const corner of corners as unknown[]) {
    if (corner === null || typeof corner !== "object") throw crop_error(CropMessage.invalidGeometry);
    const { x, y } = corner as { x?: unknown; y?: unknown };
    if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) {
      throw crop_error(CropMessage.invalidGeometry);
    }
    clamped.push({ x: clamp_unit(x), y: clamp_unit(y) });
  }
  if (Math.abs(shoelace_sum(clamped)) <= MIN_AREA || !is_strictly_convex(clamped)) {
    throw crop_error(CropMessage.invalidGeometry);
  }
  return clamped;
}

export function normalize_receipt_geometry(geometry: Geometry): Geometry {
  const bounds = (geometry as Partial<Geometry> | null)?.bounds;
  if (bounds === null || bounds === undefined || typeof bounds !== "object") {
    throw crop_error(CropMessage.invalidGeometry);
  }
  const { x, y, width, height } = bounds;
  const finite = [x, y, width, height].every((v) => typeof v === "number" && Number.isFinite(v));
  if (!finite || width <= 0 || height <= 0) throw crop_error(CropMessage.invalidGeometry);
  const left = clamp_unit(x);
  const top = clamp_unit(y);
  const right = clamp_unit(x + width);
  const bottom = clamp_unit(y + height);
  if (!(right > left) || !(bottom > top)) throw crop_error(CropMessage.invalidGeometry);

  const normalized: Geometry = {
    bounds: { x: left, y: top, width: right - left, height: bottom - top },
    confidence: Number.isFinite(geometry.confidence) ? clamp_unit(geometry.confidence) : 0,
  };
  if (geometry.corners !== undefined && geometry.corners !== null) {
    normalized.corners = normalize_corners(geometry.corners);
  }
  if (geometry.approximate !== undefined) normalized.approximate = geometry.approximate;
  if (geometry.fitDeviation !== undefined) normalized.fitDeviation = geometry.fitDeviation;
  return normalized;
}

export function is_safe_pixel_size(width: number, height: number): boolean {
  return (
    Number.isInteger(width) &&
    Number.isInteger(height) &&
    width >= 1 &&
    height >= 1 &&
    Number.isSafeInteger(width * height * 4)
  );
}

export interface PerspectivePlan {
  /** Corners in source pixels: top-left, top-right, bottom-right, bottom-left. */
  corners: Point[];
  width: number;
  height: number;
}

function distance(a: Point, b: Point): number {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

/** Output size and pixel corners of a perspective request over a width × height source. */
export function plan_perspective(width: number, height: number, corners: unknown): PerspectivePlan {
  if (!is_safe_pixel_size(width, height)) throw crop_error(CropMessage.invalidPixels);
  const pixelCorners = normalize_corners(corners).map((c) => ({ x: c.x * width, y: c.y * height }));
  const [tl, tr, br, bl] = pixelCorners as [Point, Point, Point, Point];
  const outWidth = Math.max(1, Math.round(Math.max(distance(tl, tr), distance(bl, br))));
  const outHeight = Math.max(1, Math.round(Math.max(distance(tl, bl), distance(tr, br))));
  if (!is_safe_pixel_size(outWidth, outHeight)) throw crop_error(CropMessage.invalidPixels);
  return { corners: pixelCorners, width: outWidth, height: outHeight };
}

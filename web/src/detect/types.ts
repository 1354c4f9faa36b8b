// Shapes shared by the framing detectors, the tracker, the cropper and the state store.
// Every coordinate is a fraction 0..1 of the frame it was found in.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface Geometry {
  bounds: Rect;
  corners?: Point[];
  confidence: number;
  approximate?: boolean;
  fitDeviation?: number;
}

export type DetectionKind = "paper" | "qr";

export interface DetectionResult {
  detected: boolean;
  kinds: DetectionKind[];
  elapsedMs: number;
  confidence?: number;
  textScore?: number;
  geometry?: Geometry;
  overlay?: Rect[];
}

/** A luma plane: one byte per pixel, row-major. A FrameSample is one. */
export interface LumaFrame {
  width: number;
  height: number;
  grayscale: Uint8Array | Uint8ClampedArray;
}

export interface ReceiptDetection {
  detected: boolean;
  stable: boolean;
  consecutiveFrames: number;
  geometry: Geometry | null;
  textScore: number;
  changedSinceCapture: boolean;
  appearanceDistance?: number;
  /** On the sample that locks: the paper is the one last photographed, where it lay and as it looked. */
  photographed?: boolean;
  dormant?: boolean;
  manual?: boolean;
}

export function empty_receipt_detection(): ReceiptDetection {
  return {
    detected: false,
    stable: false,
    consecutiveFrames: 0,
    geometry: null,
    textScore: 0,
    changedSinceCapture: false,
  };
}

export function not_detected(elapsedMs: number): DetectionResult {
  return { detected: false, kinds: [], elapsedMs: Math.max(0, elapsedMs) };
}

export function is_valid_bounds(bounds: Rect | null | undefined): bounds is Rect {
  if (bounds === null || bounds === undefined || typeof bounds !== "object") return false;
  const { x, y, width, height } = bounds;
  return (
    Number.isFinite(x) &&
    Number.isFinite(y) &&
    Number.isFinite(width) &&
    Number.isFinite(height) &&
    width > 0 &&
    height > 0 &&
    x >= 0 &&
    y >= 0 &&
    x + width <= 1 &&
    y + height <= 1
  );
}

export function copy_rect(rect: Rect): Rect {
  return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
}

export function copy_geometry(geometry: Geometry): Geometry {
  const copy: Geometry = { bounds: copy_rect(geometry.bounds), confidence: geometry.confidence };
  if (geometry.corners !== undefined) copy.corners = geometry.corners.map((c) => ({ x: c.x, y: c.y }));
  if (geometry.approximate !== undefined) copy.approximate = geometry.approximate;
  if (geometry.fitDeviation !== undefined) copy.fitDeviation = geometry.fitDeviation;
  return copy;
}

export function is_luma_frame(value: unknown): value is LumaFrame {
  if (value === null || typeof value !== "object") return false;
  const frame = value as Partial<LumaFrame>;
  return (
    typeof frame.width === "number" &&
    typeof frame.height === "number" &&
    (frame.grayscale instanceof Uint8Array || frame.grayscale instanceof Uint8ClampedArray)
  );
}

// Synthetic RGBA camera pictures: a dark table, a tilted light receipt with lines of print, a hand.
// Used by the detector units and the benchmarks (text texture and tilt matter there).
import type { FrameSample } from "../../src/camera/frame_sample";
import { to_luma_chroma } from "../../src/camera/luma_chroma";
import type { Point } from "../../src/detect/types";

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface SceneReceipt {
  /** Corners in pixels, clockwise from top-left. */
  corners: [Point, Point, Point, Point];
  paper?: Rgb;
  ink?: Rgb;
  /** Lines of print; none gives a blank sheet. */
  printed?: boolean;
}

export interface SceneSpec {
  width: number;
  height: number;
  table?: Rgb;
  receipt?: SceneReceipt;
  /** A dark blob (a hand) as a box in pixels. */
  hand?: { x: number; y: number; width: number; height: number };
  /** Multiplies every colour (auto exposure). */
  gain?: number;
}

const TABLE: Rgb = { r: 70, g: 60, b: 55 };
const PAPER: Rgb = { r: 236, g: 234, b: 228 };
const INK: Rgb = { r: 30, g: 30, b: 35 };
const SKIN: Rgb = { r: 150, g: 100, b: 80 };

function inside(corners: readonly Point[], x: number, y: number): boolean {
  let sign = 0;
  for (let i = 0; i < 4; i += 1) {
    const a = corners[i]!;
    const b = corners[(i + 1) % 4]!;
    const cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    const s = Math.sign(cross);
    if (s === 0) continue;
    if (sign === 0) sign = s;
    else if (s !== sign) return false;
  }
  return true;
}

/** Position (u, v) in 0..1 inside the receipt for bilinear corners (good enough for print). */
function receipt_uv(c: readonly Point[], x: number, y: number): [number, number] {
  const top = c[0]!.y + ((c[1]!.y - c[0]!.y) * (x - c[0]!.x)) / Math.max(1, c[1]!.x - c[0]!.x);
  const bottom = c[3]!.y + ((c[2]!.y - c[3]!.y) * (x - c[3]!.x)) / Math.max(1, c[2]!.x - c[3]!.x);
  const left = c[0]!.x + ((c[3]!.x - c[0]!.x) * (y - c[0]!.y)) / Math.max(1, c[3]!.y - c[0]!.y);
  const right = c[1]!.x + ((c[2]!.x - c[1]!.x) * (y - c[1]!.y)) / Math.max(1, c[2]!.y - c[1]!.y);
  return [(x - left) / Math.max(1, right - left), (y - top) / Math.max(1, bottom - top)];
}

function is_print(u: number, v: number): boolean {
  if (u < 0.1 || u > 0.9 || v < 0.08 || v > 0.92) return false;
  const line = Math.floor(v * 30);
  if (line % 3 === 2) return false;
  const lineLength = 0.75 + 0.25 * (((line * 7919) % 13) / 13);
  if (u > 0.1 + lineLength * 0.8) return false;
  // Characters: dark glyph cells separated by gaps.
  return Math.floor(u * 50) % 2 === 0;
}

export function render_rgba(spec: SceneSpec): Uint8ClampedArray {
  const { width, height } = spec;
  const out = new Uint8ClampedArray(width * height * 4);
  const table = spec.table ?? TABLE;
  const gain = spec.gain ?? 1;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let colour = table;
      const receipt = spec.receipt;
      if (receipt !== undefined && inside(receipt.corners, x + 0.5, y + 0.5)) {
        colour = receipt.paper ?? PAPER;
        if (receipt.printed !== false) {
          const [u, v] = receipt_uv(receipt.corners, x + 0.5, y + 0.5);
          if (is_print(u, v)) colour = receipt.ink ?? INK;
        }
      }
      const hand = spec.hand;
      if (hand !== undefined && x >= hand.x && x < hand.x + hand.width && y >= hand.y && y < hand.y + hand.height) {
        colour = SKIN;
      }
      const i = (y * width + x) * 4;
      out[i] = colour.r * gain;
      out[i + 1] = colour.g * gain;
      out[i + 2] = colour.b * gain;
      out[i + 3] = 255;
    }
  }
  return out;
}

export function sample_of(spec: SceneSpec, timestampMs = 0): FrameSample {
  const { grayscale, chroma } = to_luma_chroma(render_rgba(spec), spec.width, spec.height);
  return { width: spec.width, height: spec.height, grayscale, chroma, timestampMs };
}

/** An upright receipt as fractions of the frame. */
export function upright_receipt(width: number, height: number, x: number, y: number, w: number, h: number): SceneReceipt {
  const x0 = x * width;
  const y0 = y * height;
  const x1 = (x + w) * width;
  const y1 = (y + h) * height;
  return { corners: [{ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x1, y: y1 }, { x: x0, y: y1 }] };
}

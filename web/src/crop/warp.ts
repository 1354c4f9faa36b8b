// Nearest-neighbour perspective resampling of RGBA pixels, whole or in cancellable slices.
// The same code runs in the crop worker and as the interface thread's fallback.
import type { Point } from "../detect/types";
import type { YieldToEventLoop } from "../platform/clock";
import { CropMessage, crop_error } from "./crop_errors";
import { plan_perspective, type PerspectivePlan } from "./geometry";
import { compute_homography, type Homography } from "./homography";

export interface PerspectiveRequest {
  width: number;
  height: number;
  pixels: Uint8Array | Uint8ClampedArray;
  corners: Point[];
}

export interface PerspectiveResult {
  width: number;
  height: number;
  pixels: Uint8ClampedArray;
}

/** The cooperative path refuses larger sources and outputs. */
export const MAX_COOPERATIVE_PIXELS = 16_777_216;
const SLICE_ROWS = 32;

function check_source(request: PerspectiveRequest): PerspectivePlan {
  const plan = plan_perspective(request.width, request.height, request.corners);
  const pixels = request.pixels as unknown;
  if (!(pixels instanceof Uint8Array || pixels instanceof Uint8ClampedArray)) {
    throw crop_error(CropMessage.invalidPixels);
  }
  if (request.pixels.length !== request.width * request.height * 4) throw crop_error(CropMessage.invalidPixels);
  return plan;
}

// The RGBA bytes 0, 0, 0, 255 as one word in this machine's byte order.
const OPAQUE_BLACK = new Uint32Array(Uint8Array.of(0, 0, 0, 255).buffer)[0]!;

// The source position of each output pixel is the homography's formula as written, term by
// term; only the products that do not change along a row are taken out of the column loop,
// which leaves every sum and quotient, and so every pixel, as it was.
function fill_rows(
  request: PerspectiveRequest,
  plan: PerspectivePlan,
  h: Homography,
  out: Uint8ClampedArray,
  rowStart: number,
  rowEnd: number,
): void {
  const src = request.pixels;
  const sw = request.width;
  const sh = request.height;
  const ow = plan.width;
  const uStep = ow <= 1 ? 0 : 1 / (ow - 1);
  const vStep = plan.height <= 1 ? 0 : 1 / (plan.height - 1);
  const [h0, h1, h2, h3, h4, h5, h6, h7] = h;
  // Whole pixels are moved as 32-bit words where both arrays allow it (same bytes either way).
  const words = src.byteOffset % 4 === 0 && out.byteOffset % 4 === 0;
  const src32 = words ? new Uint32Array(src.buffer, src.byteOffset, src.length / 4) : null;
  const out32 = words ? new Uint32Array(out.buffer, out.byteOffset, out.length / 4) : null;
  for (let r = rowStart; r < rowEnd; r += 1) {
    const v = r * vStep;
    const h1v = h1 * v;
    const h4v = h4 * v;
    const h7v = h7 * v;
    let o = r * ow;
    for (let c = 0; c < ow; c += 1, o += 1) {
      const u = c * uStep;
      const d = h6 * u + h7v + 1;
      const sx = Math.min(sw - 1, Math.max(0, Math.round((h0 * u + h1v + h2) / d)));
      const sy = Math.min(sh - 1, Math.max(0, Math.round((h3 * u + h4v + h5) / d)));
      const s = sy * sw + sx;
      // A position the formula cannot give (no number) reads as opaque black, as ever.
      if (out32 !== null) {
        out32[o] = src32![s] ?? OPAQUE_BLACK;
      } else {
        out[o * 4] = src[s * 4] ?? 0;
        out[o * 4 + 1] = src[s * 4 + 1] ?? 0;
        out[o * 4 + 2] = src[s * 4 + 2] ?? 0;
        out[o * 4 + 3] = src[s * 4 + 3] ?? 255;
      }
    }
  }
}

export function warp_perspective(request: PerspectiveRequest): PerspectiveResult {
  const plan = check_source(request);
  const h = compute_homography(plan.corners);
  const out = new Uint8ClampedArray(plan.width * plan.height * 4);
  fill_rows(request, plan, h, out, 0, plan.height);
  return { width: plan.width, height: plan.height, pixels: out };
}


export async function warp_perspective_sliced(
  request: PerspectiveRequest,
  isCurrent: () => boolean,
  yieldToEventLoop: YieldToEventLoop,
): Promise<PerspectiveResult> {
  const plan = plan_perspective(request.width, request.height, request.corners);
  if (request.width * request.height > MAX_COOPERATIVE_PIXELS || plan.width * plan.height > MAX_COOPERATIVE_PIXELS) {
    throw crop_error(CropMessage.tooLarge);
  }
  check_source(request);
  const h = compute_homography(plan.corners);
  const out = new Uint8ClampedArray(plan.width * plan.height * 4);
  for (let row = 0; row < plan.height; row += SLICE_ROWS) {
    if (!isCurrent()) throw crop_error(CropMessage.cancelled);
    fill_rows(request, plan, h, out, row, Math.min(plan.height, row + SLICE_ROWS));
    if (row + SLICE_ROWS < plan.height) await yieldToEventLoop();
  }
  return { width: plan.width, height: plan.height, pixels: out };
}

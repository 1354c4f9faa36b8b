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
  for (let r = rowStart; r < rowEnd; r += 1) {
    const v = r * vStep;
    let o = r * ow * 4;
    for (let c = 0; c < ow; c += 1) {
      const u = c * uStep;
      const d = h[6] * u + h[7] * v + 1;
      const sx = Math.min(sw - 1, Math.max(0, Math.round((h[0] * u + h[1] * v + h[2]) / d)));
      const sy = Math.min(sh - 1, Math.max(0, Math.round((h[3] * u + h[4] * v + h[5]) / d)));
      const s = (sy * sw + sx) * 4;
      out[o] = src[s] ?? 0;
      out[o + 1] = src[s + 1] ?? 0;
      out[o + 2] = src[s + 2] ?? 0;
      out[o + 3] = src[s + 3] ?? 255;
      o += 4;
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

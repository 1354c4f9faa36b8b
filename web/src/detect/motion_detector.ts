// Decides whether something really moved inside the receipt region. A gain and offset
// fitted between the two samples absorb a global change of brightness and contrast
// (auto exposure), so only a local change leaves a residual.
import type { FrameSample } from "../camera/frame_sample";
import type { Rect } from "./types";

export interface MotionResult {
  active: boolean;
  confirmed: boolean;
  distance: number;
  changedPixelRatio: number;
}

const INACTIVE: MotionResult = { active: false, confirmed: false, distance: 0, changedPixelRatio: 0 };
const MIN_SPREAD = 24;
const CHANGED_RESIDUAL = 24;
const OFFSET_BIAS = 384;

function inactive(): MotionResult {
  return { ...INACTIVE };
}

/** 2 × 2 block means of a luma plane inside the region's pixel rectangle. */
function half_resolution(luma: Uint8Array, width: number, height: number, region: Rect | null): Uint8Array {
  let x0 = 0;
  let x1 = width;
  let y0 = 0;
  let y1 = height;
  if (region !== null) {
    x0 = Math.min(width - 1, Math.max(0, Math.floor(region.x * width)));
    x1 = Math.max(x0 + 1, Math.min(width, Math.ceil((region.x + region.width) * width)));
    y0 = Math.min(height - 1, Math.max(0, Math.floor(region.y * height)));
    y1 = Math.max(y0 + 1, Math.min(height, Math.ceil((region.y + region.height) * height)));
  }
  const columns = Math.ceil((x1 - x0) / 2);
  const rows = Math.ceil((y1 - y0) / 2);
  const reduced = new Uint8Array(columns * rows);
  let k = 0;
  for (let by = y0; by < y1; by += 2) {
    for (let bx = x0; bx < x1; bx += 2) {
      let sum = 0;
      let count = 0;
      for (let y = by; y < Math.min(by + 2, y1); y += 1) {
        for (let x = bx; x < Math.min(bx + 2, x1); x += 1) {
          sum += luma[y * width + x]!;
          count += 1;
        }
      }
      reduced[k] = Math.round(sum / count);
      k += 1;
    }
  }
  return reduced;
}

function percentile(histogram: Uint32Array, n: number, p: number): number {
  const target = Math.max(1, Math.ceil(n * p));
  let running = 0;
  for (let bin = 0; bin < histogram.length; bin += 1) {
    running += histogram[bin]!;
    if (running >= target) return bin;
  }
  return 0;
}

function spread(values: Uint8Array): number {
  const histogram = new Uint32Array(256);
  for (const v of values) histogram[v]! += 1;
  return percentile(histogram, values.length, 0.9) - percentile(histogram, values.length, 0.1);
}

interface PreviousSample {
  width: number;
  height: number;
  luma: Uint8Array;
}

export class MotionDetector {
  private previous: PreviousSample | null = null;
  private regionKey: string | null = null;
  private consecutive = 0;

  evaluate(sample: FrameSample, region: Rect | null): MotionResult {
    const { width, height } = sample;
    if (!(width >= 1) || !(height >= 1) || sample.grayscale.length !== width * height) {
      this.reset();
      return inactive();
    }
    const key = region === null ? "full" : JSON.stringify(region);
    const previous = this.previous;
    const keyChanged = this.regionKey !== key;
    this.previous = { width, height, luma: sample.grayscale.slice() };
    this.regionKey = key;
    if (previous === null || previous.width !== width || previous.height !== height) {
      this.consecutive = 0;
      return inactive();
    }
    // A new region is measured against the last picture at once (a sample left unmeasured could
    // hide the paper moving), but a run of active samples in the old one does not carry over.
    if (keyChanged) this.consecutive = 0;

    const p = half_resolution(previous.luma, width, height, region);
    const c = half_resolution(sample.grayscale, width, height, region);
    const n = c.length;
    const spreadP = spread(p);
    const spreadC = spread(c);
    const gain =
      spreadP >= MIN_SPREAD && spreadC >= MIN_SPREAD ? Math.min(1.5, Math.max(0.67, spreadC / spreadP)) : 1;

    const offsets = new Uint32Array(2 * OFFSET_BIAS + 1);
    for (let i = 0; i < n; i += 1) offsets[Math.floor(c[i]! - gain * p[i]! + 0.5) + OFFSET_BIAS]! += 1;
    const offset = percentile(offsets, n, 0.5) - OFFSET_BIAS;

    let residualSum = 0;
    let changed = 0;
    for (let i = 0; i < n; i += 1) {
      const residual = Math.abs(c[i]! - (gain * p[i]! + offset));
      residualSum += residual;
      if (residual >= CHANGED_RESIDUAL) changed += 1;
    }
    const distance = residualSum / (255 * Math.max(1, n));
    const changedPixelRatio = changed / Math.max(1, n);
    const active = distance >= 0.012 && changedPixelRatio >= 0.025;
    this.consecutive = active ? this.consecutive + 1 : 0;
    const confirmed = active && ((distance >= 0.035 && changedPixelRatio >= 0.08) || this.consecutive >= 2);
    return { active, confirmed, distance, changedPixelRatio };
  }

  reset(): void {
    this.previous = null;
    this.regionKey = null;
    this.consecutive = 0;
  }
}

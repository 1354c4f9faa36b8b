// Counts steady samples so that an automatic capture waits for the hand to leave, and
// remembers whether the picture changed since the last capture so a receipt is taken once.
import type { FrameSample } from "../camera/frame_sample";
import type { Rect } from "./types";
import { copy_rect } from "./types";

export type StabilityAlgorithm = "chroma" | "grayscale";

export interface StabilityConfiguration {
  algorithm?: StabilityAlgorithm;
  stableFrameCount?: number;
  similarityThreshold?: number;
  pixelDifferenceThreshold?: number;
  cooldownMs?: number;
  sampleIntervalMs?: number;
  comparisonWidth?: number;
  blankSimilarityThreshold?: number;
}

export type StabilityState = "waiting" | "cooldown" | "stable" | "sampling" | "waiting-for-change";

export interface StabilityResult {
  stable: boolean;
  metrics: {
    similarity: number;
    meanPixelDifference: number;
    stableCount: number;
    changedSinceCapture: boolean;
  };
  state: StabilityState;
}

export interface StabilityOptions {
  accumulateStability?: boolean;
  rearmOnMotion?: boolean;
}

interface Reference {
  luma: Uint8Array;
  chroma: Uint8Array | null;
  width: number;
  height: number;
}

const BIG_MOTION_FLOOR = 0.045;
const STRONG_MOTION_FLOOR = 0.08;

function copy_result(result: StabilityResult): StabilityResult {
  return { stable: result.stable, state: result.state, metrics: { ...result.metrics } };
}

export class StabilityDetector {
  private config: StabilityConfiguration;
  private reference: Reference | null = null;
  private region: Rect | null = null;
  private jitterCount = 0;
  private stableCount = 0;
  private changeCount = 0;
  private changedSinceCapture = true;
  private capturedAtMs: number | null = null;
  private lastSampleTimestampMs = 0;
  private lastResult: StabilityResult | null = null;

  constructor(configuration: StabilityConfiguration = {}) {
    this.config = { ...configuration };
  }

  configure(configuration: StabilityConfiguration): void {
    if (this.algorithm_of(configuration) !== this.algorithm_of(this.config)) {
      this.jitterCount = 0;
      this.stableCount = 0;
      this.changeCount = 0;
    }
    this.config = { ...configuration };
  }

  setRegion(bounds: Rect | null): void {
    this.region = bounds === null ? null : copy_rect(bounds);
  }

  evaluate(sample: FrameSample, options: StabilityOptions = {}): StabilityResult {
    this.lastSampleTimestampMs = sample.timestampMs;
    let similarity = 1;
    let difference = 0;
    const freeze = options.accumulateStability === false;
    const keptStable = this.stableCount;
    const keptJitter = this.jitterCount;
    const measured = this.measure(sample);
    const threshold = this.config.pixelDifferenceThreshold ?? 0.015;

    if (measured === null) {
      this.jitterCount = 0;
      this.stableCount = 0;
    } else {
      difference = measured;
      similarity = 1 - measured;
      if (difference >= Math.max(BIG_MOTION_FLOOR, 2.5 * threshold)) {
        this.stableCount = 0;
        this.jitterCount = 0;
        if (this.changedSinceCapture) {
          this.changeCount = 0;
        } else if (options.rearmOnMotion !== false) {
          if (difference >= STRONG_MOTION_FLOOR || difference >= 4 * threshold) {
            this.changedSinceCapture = true;
            this.changeCount = 0;
          } else {
            this.changeCount += 1;
            if (this.changeCount >= 2) {
              this.changedSinceCapture = true;
              this.changeCount = 0;
            }
          }
        }
      } else if (difference > threshold || similarity < (this.config.similarityThreshold ?? 0.985)) {
        this.count_jitter();
      } else {
        this.jitterCount = 0;
        this.changeCount = 0;
        this.stableCount += 1;
      }
      if (freeze) {
        this.stableCount = keptStable;
        this.jitterCount = keptJitter;
      }
    }

    this.reference = {
      luma: sample.grayscale.slice(),
      chroma: sample.chroma === undefined ? null : sample.chroma.slice(),
      width: sample.width,
      height: sample.height,
    };

    const inCooldown =
      this.capturedAtMs !== null && sample.timestampMs - this.capturedAtMs < (this.config.cooldownMs ?? 1500);
    const enough = !freeze && this.stableCount >= (this.config.stableFrameCount ?? 8);
    const stable = !inCooldown && this.changedSinceCapture && enough;
    let state: StabilityState;
    if (measured === null) state = "waiting";
    else if (inCooldown) state = "cooldown";
    else if (this.changedSinceCapture) state = enough ? "stable" : "sampling";
    else state = "waiting-for-change";

    const result: StabilityResult = {
      stable,
      state,
      metrics: {
        similarity,
        meanPixelDifference: difference,
        stableCount: this.stableCount,
        changedSinceCapture: this.changedSinceCapture,
      },
    };
    this.lastResult = copy_result(result);
    return result;
  }

  markCaptured(timeMs?: number): void {
    this.capturedAtMs = timeMs ?? this.lastSampleTimestampMs;
    this.changedSinceCapture = false;
    this.jitterCount = 0;
    this.stableCount = 0;
    this.changeCount = 0;
  }

  /** The scene changed since the last capture; the steady samples counted so far stand. */
  markChangedSinceCapture(): void {
    this.changedSinceCapture = true;
  }

  /**
   * Starts the steady count over and keeps the last picture as the reference: a new region is
   * compared with it at the next sample (the reference is the whole picture, not the region's).
   */
  restartCount(): void {
    this.jitterCount = 0;
    this.stableCount = 0;
    this.changeCount = 0;
  }

  resetMeasurement(): void {
    this.reference = null;
    this.jitterCount = 0;
    this.stableCount = 0;
    this.changeCount = 0;
    this.lastResult = null;
  }

  reset(): void {
    this.resetMeasurement();
    this.region = null;
    this.changedSinceCapture = true;
    this.capturedAtMs = null;
    this.lastSampleTimestampMs = 0;
  }

  getLastResult(): StabilityResult | null {
    return this.lastResult === null ? null : copy_result(this.lastResult);
  }

  private algorithm_of(configuration: StabilityConfiguration): StabilityAlgorithm {
    return configuration.algorithm ?? "chroma";
  }

  private count_jitter(): void {
    this.changeCount = 0;
    this.jitterCount += 1;
    if (this.jitterCount >= 2) this.stableCount = 0;
    else this.stableCount = Math.max(0, this.stableCount - 1);
  }

  /** Mean difference 0..1 against the reference inside the region, or null when not comparable. */
  private measure(sample: FrameSample): number | null {
    const reference = this.reference;
    const { width: w, height: h } = sample;
    if (reference === null || reference.width !== w || reference.height !== h) return null;
    if (reference.luma.length !== sample.grayscale.length) return null;
    let x0 = 0;
    let x1 = w;
    let y0 = 0;
    let y1 = h;
    if (this.region !== null) {
      const r = this.region;
      const rx0 = Math.min(w, Math.max(0, Math.round(r.x * w)));
      const rx1 = Math.min(w, Math.max(0, Math.round((r.x + r.width) * w)));
      const ry0 = Math.min(h, Math.max(0, Math.round(r.y * h)));
      const ry1 = Math.min(h, Math.max(0, Math.round((r.y + r.height) * h)));
      if (rx1 - rx0 >= 1 && ry1 - ry0 >= 1) {
        [x0, x1, y0, y1] = [rx0, rx1, ry0, ry1];
      }
    }
    const count = (x1 - x0) * (y1 - y0);
    if (count <= 0) return null;
    let sum = 0;
    if (this.algorithm_of(this.config) === "chroma") {
      const a = reference.chroma;
      const b = sample.chroma;
      if (a === null || b === undefined || a.length !== b.length || b.length !== w * h * 2) return null;
      for (let y = y0; y < y1; y += 1) {
        for (let i = (y * w + x0) * 2, end = (y * w + x1) * 2; i < end; i += 1) sum += Math.abs(a[i]! - b[i]!);
      }
      return sum / (510 * count);
    }
    const a = reference.luma;
    const b = sample.grayscale;
    if (b.length !== w * h) return null;
    for (let y = y0; y < y1; y += 1) {
      for (let i = y * w + x0, end = y * w + x1; i < end; i += 1) sum += Math.abs(a[i]! - b[i]!);
    }
    return sum / (255 * count);
  }
}

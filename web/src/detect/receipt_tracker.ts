// Follows the paper candidate from sample to sample and locks the median rectangle once
// enough samples agree. A lock holds (whatever the picture inside does) until reset,
// reconfigured, replaced by a manual rectangle or given an unusable sample. The paper last
// photographed is remembered past a reset, so that a lock can tell it from a new paper.
import type { FrameSample } from "../camera/frame_sample";
import type { PaperDetector, PaperDetectorOptions } from "./paper_detector";
import type { Geometry, Point, ReceiptDetection, Rect } from "./types";
import { copy_geometry, empty_receipt_detection, is_valid_bounds } from "./types";

export interface ReceiptTrackerOptions {
  stableFrameCount?: number;
  centerTolerance: number;
  areaTolerance: number;
  aspectTolerance: number;
  appearanceTolerance: number;
  appearancePixelRatio: number;
  appearanceChangeFrameCount: number;
  /**
   * The share of the appearance's cells that may look otherwise while the paper locked is still
   * the one photographed: a thumb, a hand's shadow or a highlight over part of it.
   */
  photographedCellShare: number;
  /** The only mode in use: the lock rests on geometry alone. */
  geometryOnly?: boolean;
  bottomThreshold?: number;
  minAreaRatio?: number;
  maxAreaRatio?: number;
  minTextScore?: number;
}

export const DEFAULT_TRACKER_OPTIONS: ReceiptTrackerOptions = {
  centerTolerance: 0.05,
  areaTolerance: 0.15,
  aspectTolerance: 0.2,
  appearanceTolerance: 0.05,
  appearancePixelRatio: 0.035,
  appearanceChangeFrameCount: 3,
  photographedCellShare: 0.25,
};

const THUMBNAIL_SIDE = 32;
/** The appearance is judged in cells of this many points a side (4 × 4 cells). */
const CELL_SIDE = 8;
const CHANGED_VALUE = 32;
const DEFAULT_STABLE_FRAMES = 3;
const PAPER_KEYS = ["bottomThreshold", "minAreaRatio", "maxAreaRatio", "minTextScore"] as const;

type LumaSample = Pick<FrameSample, "width" | "height" | "grayscale">;

export function appearance_thumbnail(sample: LumaSample, b: Rect): Uint8Array {
  const { width: W, height: H } = sample;
  const thumbnail = new Uint8Array(THUMBNAIL_SIDE * THUMBNAIL_SIDE);
  for (let i = 0; i < THUMBNAIL_SIDE; i += 1) {
    const y = Math.min(H - 1, Math.max(0, Math.floor((b.y + ((i + 0.5) / THUMBNAIL_SIDE) * b.height) * H)));
    for (let j = 0; j < THUMBNAIL_SIDE; j += 1) {
      const x = Math.min(W - 1, Math.max(0, Math.floor((b.x + ((j + 0.5) / THUMBNAIL_SIDE) * b.width) * W)));
      thumbnail[i * THUMBNAIL_SIDE + j] = sample.grayscale[y * W + x]!;
    }
  }
  return thumbnail;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

export function median_geometry(list: readonly Geometry[]): Geometry {
  const bounds: Rect = {
    x: median(list.map((g) => g.bounds.x)),
    y: median(list.map((g) => g.bounds.y)),
    width: median(list.map((g) => g.bounds.width)),
    height: median(list.map((g) => g.bounds.height)),
  };
  const geometry: Geometry = {
    bounds,
    confidence: median(list.map((g) => g.confidence)),
    approximate: list.some((g) => g.approximate === true),
  };
  if (list.every((g) => g.corners?.length === 4)) {
    geometry.corners = [0, 1, 2, 3].map(
      (k): Point => ({
        x: median(list.map((g) => g.corners![k]!.x)),
        y: median(list.map((g) => g.corners![k]!.y)),
      }),
    );
  }
  if (list.every((g) => typeof g.fitDeviation === "number")) {
    geometry.fitDeviation = median(list.map((g) => g.fitDeviation!));
  }
  return geometry;
}

function similar(a: Rect, b: Rect, options: ReceiptTrackerOptions): boolean {
  const centreDx = Math.abs(a.x + a.width / 2 - (b.x + b.width / 2));
  const centreDy = Math.abs(a.y + a.height / 2 - (b.y + b.height / 2));
  return (
    centreDx <= options.centerTolerance &&
    centreDy <= options.centerTolerance &&
    Math.abs(a.width * a.height - b.width * b.height) <= options.areaTolerance &&
    Math.abs(a.width / a.height - b.width / b.height) <= options.aspectTolerance
  );
}

interface AppearanceComparison {
  distance: number;
  changedRatio: number;
}

/** A square of the 32×32 appearance: its left and top point and its side. */
interface AppearanceRegion {
  left: number;
  top: number;
  side: number;
}

const WHOLE_APPEARANCE: AppearanceRegion = { left: 0, top: 0, side: THUMBNAIL_SIDE };

function compare_appearance(a: Uint8Array, b: Uint8Array, region = WHOLE_APPEARANCE): AppearanceComparison {
  let sum = 0;
  let changed = 0;
  for (let y = region.top; y < region.top + region.side; y += 1) {
    for (let x = region.left; x < region.left + region.side; x += 1) {
      const d = Math.abs(a[y * THUMBNAIL_SIDE + x]! - b[y * THUMBNAIL_SIDE + x]!);
      sum += d;
      if (d >= CHANGED_VALUE) changed += 1;
    }
  }
  const points = region.side * region.side;
  return { distance: sum / (255 * points), changedRatio: changed / points };
}

function looks_otherwise(comparison: AppearanceComparison, options: ReceiptTrackerOptions): boolean {
  return comparison.distance > options.appearanceTolerance || comparison.changedRatio >= options.appearancePixelRatio;
}

/**
 * The share of cells (CELL_SIDE points a side) that look otherwise, each judged as a whole
 * appearance is. Something over part of a paper changes the few cells it covers; another paper
 * in its place differs wherever either one has print.
 */
function changed_cell_share(a: Uint8Array, b: Uint8Array, options: ReceiptTrackerOptions): number {
  const cellsPerSide = THUMBNAIL_SIDE / CELL_SIDE;
  let changedCells = 0;
  for (let cy = 0; cy < cellsPerSide; cy += 1) {
    for (let cx = 0; cx < cellsPerSide; cx += 1) {
      const cell = { left: cx * CELL_SIDE, top: cy * CELL_SIDE, side: CELL_SIDE };
      if (looks_otherwise(compare_appearance(a, b, cell), options)) changedCells += 1;
    }
  }
  return changedCells / (cellsPerSide * cellsPerSide);
}

function is_usable_sample(sample: LumaSample): boolean {
  const { width, height } = sample;
  return (
    Number.isInteger(width) &&
    Number.isInteger(height) &&
    width > 0 &&
    height > 0 &&
    sample.grayscale instanceof Uint8Array &&
    sample.grayscale.length === width * height
  );
}

export class ReceiptTracker {
  private options: ReceiptTrackerOptions;
  private generation = 0;
  private count = 0;
  private previous: Geometry | null = null;
  private previousAppearance: Uint8Array | null = null;
  private lastAppearance: Uint8Array | null = null;
  private capturedAppearance: Uint8Array | null = null;
  private capturedBounds: Rect | null = null;
  private appearanceChangeCount = 0;
  private candidates: Geometry[] = [];
  private lockedGeometry: Geometry | null = null;
  private lockedAppearance: Uint8Array | null = null;
  private lastSample: LumaSample | null = null;
  /** The paper last photographed: kept across a reset (motion over it starts framing over). */
  private photographed: { bounds: Rect; appearance: Uint8Array } | null = null;

  constructor(
    private readonly paper: Pick<PaperDetector, "detect" | "configure">,
    options: Partial<ReceiptTrackerOptions> = {},
  ) {
    this.options = { ...DEFAULT_TRACKER_OPTIONS, ...options };
  }

  async detect(sample: FrameSample, isCurrent: () => boolean = () => true): Promise<ReceiptDetection> {
    const generation = this.generation;
    const current = () => this.generation === generation && isCurrent();
    if (!current()) return empty_receipt_detection();
    if (!is_usable_sample(sample)) {
      this.clear_candidate();
      return empty_receipt_detection();
    }
    this.lastSample = sample;

    if (this.lockedGeometry !== null) {
      this.lastAppearance = appearance_thumbnail(sample, this.lockedGeometry.bounds);
      return {
        detected: true,
        stable: true,
        consecutiveFrames: this.count,
        geometry: copy_geometry(this.lockedGeometry),
        textScore: 0,
        changedSinceCapture: false,
        appearanceDistance: 0,
      };
    }

    let result;
    try {
      result = await this.paper.detect(sample);
    } catch {
      if (!current()) return empty_receipt_detection();
      this.clear_candidate();
      return empty_receipt_detection();
    }
    if (!current()) return empty_receipt_detection();
    const bounds = result.geometry?.bounds ?? result.overlay?.[0];
    if (!result.detected || !is_valid_bounds(bounds)) {
      this.clear_candidate();
      return empty_receipt_detection();
    }

    const corners = result.geometry?.corners;
    const candidate: Geometry = {
      bounds: { ...bounds },
      confidence: result.geometry?.confidence ?? result.confidence ?? 0,
      approximate: result.geometry?.approximate ?? corners === undefined,
    };
    if (corners !== undefined) candidate.corners = corners.map((c) => ({ ...c }));
    if (result.geometry?.fitDeviation !== undefined) candidate.fitDeviation = result.geometry.fitDeviation;

    if (this.previous === null || similar(this.previous.bounds, candidate.bounds, this.options)) {
      this.count += 1;
    } else {
      this.count = 1;
      this.candidates = [];
    }
    this.candidates.push(candidate);
    this.previous = candidate;
    const appearance = appearance_thumbnail(sample, candidate.bounds);
    this.previousAppearance = appearance;
    this.lastAppearance = appearance;

    let changedSinceCapture = false;
    let appearanceDistance = 0;
    if (this.capturedAppearance !== null) {
      const now = appearance_thumbnail(sample, this.capturedBounds ?? candidate.bounds);
      const comparison = compare_appearance(this.capturedAppearance, now);
      const changed = looks_otherwise(comparison, this.options);
      this.appearanceChangeCount = changed ? this.appearanceChangeCount + 1 : 0;
      changedSinceCapture = changed && this.appearanceChangeCount >= this.options.appearanceChangeFrameCount;
      appearanceDistance = comparison.distance;
    }

    const needed = this.stable_frame_count();
    let photographed: boolean | undefined;
    if (this.count >= needed) {
      this.lockedGeometry = median_geometry(this.candidates);
      this.lockedAppearance = appearance_thumbnail(sample, this.lockedGeometry.bounds);
      this.count = needed;
      photographed = this.is_photographed(sample, this.lockedGeometry.bounds);
    }
    const locked = this.lockedGeometry;
    const detection: ReceiptDetection = {
      detected: true,
      stable: locked !== null,
      consecutiveFrames: this.count,
      geometry: copy_geometry(locked ?? candidate),
      textScore: result.textScore ?? 0,
      changedSinceCapture,
      appearanceDistance,
    };
    if (photographed !== undefined) detection.photographed = photographed;
    return detection;
  }

  /**
   * Whether the paper locked at `bounds` is the one last photographed: in the same place, and the
   * picture where that one lay looks as it did but where something lies over part of it (a thumb
   * shifted or lifted, a hand's shadow; another receipt of the same size laid in its place
   * differs all over). The cells are judged on their own: judged as a whole, a thumb moved
   * along the paper's side changes more points than a whole other print may.
   */
  private is_photographed(sample: LumaSample, bounds: Rect): boolean {
    const last = this.photographed;
    if (last === null || !similar(last.bounds, bounds, this.options)) return false;
    const now = appearance_thumbnail(sample, last.bounds);
    const share = changed_cell_share(last.appearance, now, this.options);
    return share <= this.options.photographedCellShare;
  }

  markCaptured(): void {
    this.capturedAppearance = this.lastAppearance === null ? null : this.lastAppearance.slice();
    const bounds = this.lockedGeometry?.bounds ?? this.previous?.bounds ?? null;
    this.capturedBounds = bounds === null ? null : { ...bounds };
    this.photographed = bounds === null || this.capturedAppearance === null ? null
      : { bounds: { ...bounds }, appearance: this.capturedAppearance.slice() };
    if (this.lockedGeometry === null) this.clear_candidate();
    else this.appearanceChangeCount = 0;
  }

  setManualGeometry(geometry: Geometry): void {
    if (geometry === null || typeof geometry !== "object" || !is_valid_bounds(geometry.bounds)) return;
    this.generation += 1;
    const locked = copy_geometry(geometry);
    this.lockedGeometry = locked;
    this.lockedAppearance =
      this.lastSample !== null
        ? appearance_thumbnail(this.lastSample, locked.bounds)
        : this.lastAppearance === null
          ? null
          : this.lastAppearance.slice();
    this.count = this.stable_frame_count();
    this.previous = locked;
    this.candidates = [locked];
  }

  configure(partial: Partial<ReceiptTrackerOptions>): void {
    this.generation += 1;
    this.options = { ...this.options, ...partial };
    const paperPartial: Partial<PaperDetectorOptions> = {};
    for (const key of PAPER_KEYS) {
      if (partial[key] !== undefined) paperPartial[key] = partial[key];
    }
    this.paper.configure(paperPartial);
    this.clear_candidate();
  }

  reset(): void {
    this.generation += 1;
    this.clear_candidate();
    this.capturedAppearance = null;
    this.capturedBounds = null;
    this.lastSample = null;
  }

  private stable_frame_count(): number {
    return this.options.stableFrameCount ?? DEFAULT_STABLE_FRAMES;
  }

  private clear_candidate(): void {
    this.count = 0;
    this.previous = null;
    this.previousAppearance = null;
    this.lastAppearance = null;
    this.appearanceChangeCount = 0;
    this.candidates = [];
    this.lockedGeometry = null;
    this.lockedAppearance = null;
  }
}

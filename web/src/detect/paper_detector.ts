// Finds a paper-like rectangle in a luma plane: edge components (raw, closed and merged,
// and frames of four strokes) are tried in order; a component whose hull reduces to a
// quadrilateral of plausible area is taken as it is, anything else must pass the box
// test (bottom line, aspect ratio, border coverage and text texture).
import { convex_hull, polygon_area, reduce_to_quadrilateral } from "./convex_hull";
import { edge_components, frame_from_strokes, merge_adjacent_components, type EdgeComponent } from "./edge_components";
import { close_mask, EdgeBuffers, edge_mask, sobel_magnitude } from "./edge_map";
import { frame_cast, NO_CAST } from "./colour_cast";
import { bright_level, light_scale } from "./light_envelope";
import { coloured_share, paper_tinted } from "./paper_colour";
import { chroma_of, coverage, find_paper_region, mark_light_and_thumbs, RegionBuffers } from "./paper_region";
import { text_score, type PixelBox } from "./text_texture";
import type { DetectionResult, LumaFrame, Point, Rect } from "./types";
import { is_luma_frame, not_detected } from "./types";

export interface PaperDetectorOptions {
  minAreaRatio: number;
  maxAreaRatio: number;
  bottomThreshold: number;
  minTextScore: number;
  minAspectRatio: number;
  maxAspectRatio: number;
  edgeThreshold: number;
  borderCoverage: number;
}

export const DEFAULT_PAPER_OPTIONS: PaperDetectorOptions = {
  minAreaRatio: 0.05,
  maxAreaRatio: 0.75,
  bottomThreshold: 0.65,
  minTextScore: 0.08,
  minAspectRatio: 0.25,
  maxAspectRatio: 3.5,
  edgeThreshold: 0.1,
  borderCoverage: 0.3,
};

/** Turns an encoded frame into a luma plane of the image's size; may fail or give none. */
export type PaperImageDecoder = (frame: unknown) => Promise<LumaFrame | null | undefined> | LumaFrame | null | undefined;

const SOBEL_RANGE = 1020;
const MIN_SIDE = 8;

export interface EdgeMap {
  width: number;
  height: number;
  luma: ArrayLike<number>;
  magnitude: Float32Array;
  threshold: number;
}

function* candidates(map: EdgeMap, buffers: EdgeBuffers): Generator<EdgeComponent> {
  const { width, height } = map;
  const edges = edge_mask(map.magnitude, width, height, map.threshold, buffers.mask);
  yield* edge_components(edges, width, height, buffers);
  const merged = merge_adjacent_components(edge_components(close_mask(edges, width, height, buffers), width, height, buffers));
  yield* merged;
  yield* frame_from_strokes(merged);
}

function quadrilateral_result(
  component: EdgeComponent,
  map: EdgeMap,
  options: PaperDetectorOptions,
): Omit<DetectionResult, "elapsedMs"> | null {
  const hull = convex_hull(component.extremes, component.edgeCount);
  if (hull === null || hull.length < 4) return null;
  const corners = reduce_to_quadrilateral(hull);
  const area = polygon_area(corners);
  const ratio = area / (map.width * map.height);
  if (ratio < options.minAreaRatio || ratio > options.maxAreaRatio) return null;
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const bounds: Rect = {
    x: minX / map.width,
    y: minY / map.height,
    width: (Math.max(...xs) - minX + 1) / map.width,
    height: (Math.max(...ys) - minY + 1) / map.height,
  };
  const w = component.maxX - component.minX + 1;
  const h = component.maxY - component.minY + 1;
  const confidence = Math.max(0.3, Math.min(1, area / Math.max(1, w * h)));
  return {
    detected: true,
    kinds: ["paper"],
    confidence,
    textScore: 0,
    geometry: {
      bounds,
      corners: corners.map((c) => ({ x: c.x / map.width, y: c.y / map.height })),
      confidence,
      approximate: false,
    },
    overlay: [bounds],
  };
}

function edge_at(map: EdgeMap, x: number, y: number): boolean {
  const px = Math.min(map.width - 2, Math.max(1, Math.round(x)));
  const py = Math.min(map.height - 2, Math.max(1, Math.round(y)));
  return map.magnitude[py * map.width + px]! > map.threshold;
}

/** Score of the box's edges, or null when fewer than three sides are covered well enough. */
function border_score(c: EdgeComponent, map: EdgeMap, options: PaperDetectorOptions): number | null {
  const w = c.maxX - c.minX + 1;
  const h = c.maxY - c.minY + 1;
  const samples = Math.max(MIN_SIDE, Math.min(w, h));
  const hits = [0, 0, 0, 0];
  for (let k = 0; k < samples; k += 1) {
    const f = k / (samples - 1);
    const x = c.minX + f * (c.maxX - c.minX);
    const y = c.minY + f * (c.maxY - c.minY);
    if (edge_at(map, x, c.minY)) hits[0]! += 1;
    if (edge_at(map, x, c.maxY)) hits[1]! += 1;
    if (edge_at(map, c.minX, y)) hits[2]! += 1;
    if (edge_at(map, c.maxX, y)) hits[3]! += 1;
  }
  const coverage = hits.map((n) => n / samples).sort((a, b) => b - a);
  const covered = coverage.filter((v) => v >= 0.65 * options.borderCoverage).length;
  const score = (coverage[0]! + coverage[1]! + coverage[2]! + 0.5 * coverage[3]!) / 3.5;
  return covered >= 3 && score >= options.borderCoverage ? score : null;
}

function box_result(
  c: EdgeComponent,
  map: EdgeMap,
  options: PaperDetectorOptions,
): Omit<DetectionResult, "elapsedMs"> | null {
  const w = c.maxX - c.minX + 1;
  const h = c.maxY - c.minY + 1;
  const areaRatio = (w * h) / (map.width * map.height);
  const aspect = w / h;
  if (areaRatio < options.minAreaRatio || areaRatio > options.maxAreaRatio) return null;
  if (aspect < options.minAspectRatio || aspect > options.maxAspectRatio) return null;
  if (c.maxY / map.height < options.bottomThreshold) return null;
  const score = border_score(c, map, options);
  if (score === null) return null;
  const textScore = text_score(c, map.luma, map.width);
  if (textScore < options.minTextScore) return null;
  const { width: W, height: H } = map;
  const bounds: Rect = { x: c.minX / W, y: c.minY / H, width: w / W, height: h / H };
  return {
    detected: true,
    kinds: ["paper"],
    confidence: score,
    textScore,
    geometry: {
      bounds,
      corners: [
        { x: c.minX / W, y: c.minY / H },
        { x: c.maxX / W, y: c.minY / H },
        { x: c.maxX / W, y: c.maxY / H },
        { x: c.minX / W, y: c.maxY / H },
      ],
      confidence: score,
      approximate: true,
    },
    overlay: [bounds],
  };
}

/**
 * The frame's edge map, its magnitude in `buffers` (which must fit the frame). The threshold
 * follows the frame's light: in dim light the paper's outline is a step of a third of what it is
 * in daylight, while the print inside it still makes edges that would be taken for the paper.
 */
export function edge_map_of(
  frame: LumaFrame,
  options: PaperDetectorOptions,
  buffers: EdgeBuffers = new EdgeBuffers().fit(frame.width, frame.height),
): EdgeMap {
  return {
    width: frame.width,
    height: frame.height,
    luma: frame.grayscale,
    magnitude: sobel_magnitude(frame.grayscale, frame.width, frame.height, buffers.magnitude),
    threshold: options.edgeThreshold * SOBEL_RANGE * light_scale(bright_level(frame.grayscale)),
  };
}

/** The candidate test: the hull's quadrilateral, else the box fallback. */
export function accept_candidate(
  candidate: EdgeComponent,
  map: EdgeMap,
  options: PaperDetectorOptions,
): Omit<DetectionResult, "elapsedMs"> | null {
  return quadrilateral_result(candidate, map, options) ?? box_result(candidate, map, options);
}

/**
 * Share of edge pixels outside the bounds. Around paper on a plain table it is near 0; a
 * gingham, checked or striped cloth is edges everywhere, and its edges join the paper's.
 */
export function surround_edge_share(map: EdgeMap, bounds: Rect): number {
  const { width, height } = map;
  const x0 = Math.floor(bounds.x * width);
  const y0 = Math.floor(bounds.y * height);
  const x1 = Math.ceil((bounds.x + bounds.width) * width);
  const y1 = Math.ceil((bounds.y + bounds.height) * height);
  let edges = 0;
  let count = 0;
  for (let y = 1; y < height - 1; y += 1) {
    const insideRows = y >= y0 && y < y1;
    for (let x = 1, i = y * width + 1; x < width - 1; x += 1, i += 1) {
      if (insideRows && x >= x0 && x < x1) continue;
      count += 1;
      if (map.magnitude[i]! > map.threshold) edges += 1;
    }
  }
  return edges / Math.max(1, count);
}

/** The pixels of the bounds less a tenth of their size each side (clear of the table round a tilted paper). */
function inner_box(bounds: Rect, width: number, height: number): PixelBox {
  const x0 = bounds.x * width;
  const y0 = bounds.y * height;
  const w = bounds.width * width;
  const h = bounds.height * height;
  return {
    minX: Math.max(0, Math.round(x0 + 0.1 * w)),
    minY: Math.max(0, Math.round(y0 + 0.1 * h)),
    maxX: Math.min(width - 1, Math.round(x0 + 0.9 * w) - 1),
    maxY: Math.min(height - 1, Math.round(y0 + 0.9 * h) - 1),
  };
}

/** No bounds: the share of edges over the whole frame. */
const NOWHERE: Rect = { x: 0, y: 0, width: 0, height: 0 };

/** Above this share of edges round a candidate, the table is patterned and edges cannot be trusted. */
const PATTERNED_SURROUND = 0.08;
/**
 * Above this share of strongly coloured pixels inside an edge candidate, an object may be joined
 * to the paper's outline (paper with its print has next to none; a stamp's ink a little).
 */
const JOINED_OBJECT_SHARE = 0.02;

/**
 * The detection on one luma plane, without timing. `buffers` are the per-frame arrays kept
 * between calls (a detector passes its own; they are sized here). On a plain table the
 * paper's edges give it; where no edge candidate passes, or the one that does lies on a
 * patterned cloth, the paper is looked for by its brightness and colour instead.
 */
export function find_paper(
  frame: LumaFrame,
  options: PaperDetectorOptions,
  buffers: EdgeBuffers = new EdgeBuffers(),
  regionBuffers: RegionBuffers = new RegionBuffers(),
): Omit<DetectionResult, "elapsedMs"> | null {
  const { width, height, grayscale } = frame;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < MIN_SIDE || height < MIN_SIDE) return null;
  if (grayscale.length !== width * height) return null;
  buffers.fit(width, height);
  const map = edge_map_of(frame, options, buffers);
  const chroma = chroma_of(frame);
  const bright = bright_level(grayscale);
  const cast = chroma === null ? NO_CAST : frame_cast(grayscale, chroma, bright);
  // The light and the thumbs, in `regionBuffers`, once for the candidates and the region search.
  const hasThumb = chroma === null ? null : mark_light_and_thumbs(frame, chroma, bright, buffers, regionBuffers);
  // The paper's print counts in too, but a receipt on a plain table stays well below it.
  const patterned = surround_edge_share(map, NOWHERE) > PATTERNED_SURROUND;
  for (const candidate of candidates(map, buffers)) {
    const result = accept_candidate(candidate, map, options);
    if (result === null) continue;
    const box = inner_box(result.geometry!.bounds, width, height);
    if (chroma !== null && !paper_tinted(chroma, grayscale, width, box, cast)) continue;
    if (surround_edge_share(map, result.geometry!.bounds) > PATTERNED_SURROUND) break;
    if (hasThumb === true) {
      // An outline that runs out of view along a thumb holds the thumb and part of the paper.
      if (corner_out_along_thumb(result.geometry!.corners!, regionBuffers.thumb, width, height)) continue;
      // A thumb lying over the paper cuts its outline where it crosses it (the outline stops at
      // the thumb, or takes in its tip): the paper found by its light passes over the thumb.
      if (thumb_within(result.geometry!.bounds, regionBuffers.thumb, width, height)) {
        const region = find_paper_region(frame, options, buffers, regionBuffers, cast, hasThumb, patterned);
        return region === null || outline_holds_paper(result, region, regionBuffers, width, height) ? result : region;
      }
    }
    // A coloured object lying against the paper joins its outline (a card, a box on a desk): where
    // the paper is found by its light colour inside that outline, and clearly smaller, the paper
    // alone is taken. Otherwise the edges' sharper corners stand (a stamp's ink on the paper).
    if (chroma === null || coloured_share(chroma, grayscale, width, box, cast) <= JOINED_OBJECT_SHARE) return result;
    const region = find_paper_region(frame, options, buffers, regionBuffers, cast, hasThumb, patterned);
    return region !== null && inside_and_smaller(region.geometry!.bounds, result.geometry!.bounds) ? region : result;
  }
  return find_paper_region(frame, options, buffers, regionBuffers, cast, hasThumb, patterned);
}

/**
 * A corner this close to the frame's edge, in pixels of the sample, lies where the outline leaves
 * the view; a thumb this close to it is the one the outline followed (the outline runs along the
 * thumb's rim, which the mark may leave out).
 */
const OUT_OF_VIEW = 3;

/** Whether a thumb pixel lies in the box of pixels (inclusive), clipped to the frame. */
function thumb_in_box(thumb: Uint8Array, width: number, height: number, x0: number, y0: number, x1: number, y1: number): boolean {
  for (let y = Math.max(0, y0); y <= Math.min(height - 1, y1); y += 1) {
    for (let x = Math.max(0, x0), i = y * width + x; x <= Math.min(width - 1, x1); x += 1, i += 1) {
      if (thumb[i] === 1) return true;
    }
  }
  return false;
}

/** Whether a corner of the quadrilateral (fractions of the frame) lies at the frame's edge beside a thumb. */
function corner_out_along_thumb(corners: readonly Point[], thumb: Uint8Array, width: number, height: number): boolean {
  return corners.some((c) => {
    const x = Math.round(c.x * width);
    const y = Math.round(c.y * height);
    const atEdge = x < OUT_OF_VIEW || y < OUT_OF_VIEW || x >= width - OUT_OF_VIEW || y >= height - OUT_OF_VIEW;
    return atEdge && thumb_in_box(thumb, width, height, x - OUT_OF_VIEW, y - OUT_OF_VIEW, x + OUT_OF_VIEW, y + OUT_OF_VIEW);
  });
}

/** Whether a thumb lies within the bounds (fractions of the frame). */
function thumb_within(bounds: Rect, thumb: Uint8Array, width: number, height: number): boolean {
  return thumb_in_box(thumb, width, height, Math.floor(bounds.x * width), Math.floor(bounds.y * height),
    Math.ceil((bounds.x + bounds.width) * width) - 1, Math.ceil((bounds.y + bounds.height) * height) - 1);
}

/** Share of an outline that the paper's light or a thumb must cover for the outline to be the paper's. */
const OUTLINE_ON_PAPER = 0.95;

/**
 * Whether the edges' outline is the whole paper with a thumb over it, rather than part of it or the
 * paper and the thumb's tip beyond it: it reaches at least as far as the paper found by its light
 * (a restored corner under a thumb falls short), and the paper's light (the region search's mask,
 * print filled) or the thumb covers it.
 */
function outline_holds_paper(outline: Omit<DetectionResult, "elapsedMs">, region: Omit<DetectionResult, "elapsedMs">,
  buffers: RegionBuffers, width: number, height: number): boolean {
  const pixels = (r: Omit<DetectionResult, "elapsedMs">) => r.geometry!.corners!.map((c) => ({ x: c.x * width, y: c.y * height }));
  const corners = pixels(outline);
  if (polygon_area(corners) < polygon_area(pixels(region))) return false;
  return coverage(corners, buffers.paper, buffers.thumb, width, height) >= OUTLINE_ON_PAPER;
}

/** An object joined to the paper adds at least this share to the outline's bounds. */
const JOINED_OBJECT_GROWTH = 1.1;

/** Whether `inner` lies inside `outer` (with a pixel's slack at the sample's size) and is clearly smaller. */
function inside_and_smaller(inner: Rect, outer: Rect): boolean {
  const slack = 0.01;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
    inner.x + inner.width <= outer.x + outer.width + slack && inner.y + inner.height <= outer.y + outer.height + slack &&
    inner.width * inner.height * JOINED_OBJECT_GROWTH <= outer.width * outer.height;
}

export class PaperDetector {
  readonly kind = "paper" as const;
  private options: PaperDetectorOptions;
  // Sized once per resolution and reused for every frame (detection runs on each sample).
  private readonly buffers = new EdgeBuffers();
  private readonly regionBuffers = new RegionBuffers();

  constructor(
    options: Partial<PaperDetectorOptions> = {},
    private readonly decodeImage: PaperImageDecoder | null = null,
    /** Wall-clock milliseconds for `elapsedMs`; without one every duration is 0. */
    private readonly now: () => number = () => 0,
  ) {
    this.options = { ...DEFAULT_PAPER_OPTIONS, ...defined(options) };
  }

  configure(partial: Partial<PaperDetectorOptions>): void {
    this.options = { ...this.options, ...defined(partial) };
  }

  async detect(input: unknown): Promise<DetectionResult> {
    const started = this.now();
    const elapsed = () => Math.max(0, this.now() - started);
    let frame: LumaFrame | null = null;
    if (is_luma_frame(input)) {
      frame = input;
    } else if (this.decodeImage !== null && input !== null && typeof input === "object") {
      try {
        const decoded = await this.decodeImage(input);
        frame = is_luma_frame(decoded) ? decoded : null;
      } catch {
        frame = null;
      }
    }
    const found = frame === null ? null : find_paper(frame, this.options, this.buffers, this.regionBuffers);
    return found === null ? not_detected(elapsed()) : { ...found, elapsedMs: elapsed() };
  }
}

function defined<T extends object>(partial: Partial<T>): Partial<T> {
  return Object.fromEntries(Object.entries(partial).filter(([, v]) => v !== undefined)) as Partial<T>;
}

// Finds the paper by its brightness and colour against the table, for tables whose print
// (gingham, checks, stripes) joins the paper's outline to the pattern's own edges so that no
// edge component is the paper alone. The light, near-neutral pixels are taken, the print
// inside them filled, and the mask is eroded step by step until the paper stands apart from
// the pattern's light cells and bands; the part that does is grown back as a quadrilateral.
import type { ColourCast } from "./colour_cast";
import { convex_hull, polygon_area, reduce_to_quadrilateral, restore_cut_corner } from "./convex_hull";
import { edge_components, type EdgeComponent } from "./edge_components";
import type { EdgeBuffers } from "./edge_map";
import { each_edge_pixel } from "./frame_edge";
import { bright_level, EnvelopeBuffers, light_envelope } from "./light_envelope";
import { has_colour, paper_colours, type PaperColour } from "./paper_colour";
import { text_score_inside, text_step_for } from "./text_texture";
import { mark_thumbs } from "./thumb_mask";
import type { DetectionResult, LumaFrame, Point, Rect } from "./types";

export interface PaperRegionOptions {
  minAreaRatio: number;
  maxAreaRatio: number;
  minAspectRatio: number;
  maxAspectRatio: number;
  minTextScore: number;
}

/** The paper is at least this share of the light round it (shading across the paper, warm light)... */
const LIGHT_SHARE = 0.75;
/** ...and of the frame's brightest luma: a table lit only by itself is not paper. */
const FRAME_LIGHT_SHARE = 0.6;
/** Below this the frame is too dark to tell paper from table by brightness. */
const MIN_BRIGHT = 60;
/** Above this share of light pixels the table itself is light and no paper can be parted from it. */
const MAX_LIGHT_SHARE = 0.9;
/** Erosion depths tried, deepest first. */
const EROSION_STEPS = [10, 6, 3, 1] as const;
/** A shallower erosion may grow the paper this much over the deepest one that found it. */
const SHARPER_GROWTH = 1.03;
/** The eroded part fills its hull (a blob joined to bands does not)... */
const MIN_SOLIDITY = 0.85;
/** ...and four corners hold nearly all of its grown hull (a disc or a blob of cells does not). */
const MIN_QUAD_SHARE = 0.9;
/** Share of the quadrilateral the light mask covers: a corner pulled out to a pattern's cell fails it. */
const MIN_COVERAGE = 0.95;
/** The same where a cut corner was restored: the thumb over it is inside the paper's outline. */
const MIN_RESTORED_COVERAGE = 0.9;
/**
 * Print inside a paper found this way is measured less strictly than in a box fallback: the area
 * is already paper-shaped, light and of paper's colour, and needs only to carry some print. Faded
 * thermal print, or a dense page's small print, scores 0.015–0.04 inside the paper at the sample's
 * size (only some of its strokes step as far as print must); blank paper and the light areas of
 * empty tables score next to nothing.
 */
const TEXT_SHARE = 0.125;
/**
 * The steps counted are half as far as print's in a box fallback: a page far from the camera (an
 * A4 form on a 16:9 still) has print finer than the sample's pixels, blurred into steps of half a
 * stroke's, and most of the page blank below it. A blank sheet's grain steps far less.
 */
const FAINT_STEP_SHARE = 0.5;
/** The print is measured this far inside the paper's grown-back outline (its edge's own steps). */
const PRINT_MARGIN = 2;
/**
 * At most this share of the paper's outline may lie along the frame's edge: a corner or a short
 * stretch touching it is paper filling the view, a whole side on it is paper cut off by it.
 */
const MAX_OUTLINE_ON_EDGE = 0.1;

/** The per-frame arrays of the region search, made once per size and reused. */
export class RegionBuffers {
  width = 0;
  height = 0;
  light = new Uint8Array(0);
  paper = new Uint8Array(0);
  depth = new Uint16Array(0);
  eroded = new Uint8Array(0);
  /** Thumbs over the paper (`thumb_mask.ts`); all 0 where there are none. */
  thumb = new Uint8Array(0);
  visited = new Int32Array(0);
  readonly envelope = new EnvelopeBuffers();

  fit(width: number, height: number): this {
    if (width === this.width && height === this.height) return this;
    const size = width * height;
    this.width = width;
    this.height = height;
    this.light = new Uint8Array(size);
    this.paper = new Uint8Array(size);
    this.depth = new Uint16Array(size);
    this.eroded = new Uint8Array(size);
    this.thumb = new Uint8Array(size);
    this.visited = new Int32Array(size);
    return this;
  }
}

/** The frame's chroma plane (Cb, Cr per pixel), when it has one. */
export function chroma_of(frame: LumaFrame): Uint8Array | null {
  const chroma = (frame as { chroma?: unknown }).chroma;
  return chroma instanceof Uint8Array && chroma.length === frame.width * frame.height * 2 ? chroma : null;
}

/** Marks the pixels at least as light as paper: of the frame's light, and of the light round them. */
function mark_light(frame: LumaFrame, bright: number, out: Uint8Array, envelope: EnvelopeBuffers): void {
  const luma = frame.grayscale;
  const floor = bright * FRAME_LIGHT_SHARE;
  const level = light_envelope(luma, frame.width, frame.height, envelope);
  for (let i = 0; i < luma.length; i += 1) out[i] = luma[i]! >= floor && luma[i]! >= LIGHT_SHARE * level[i]! ? 1 : 0;
}

/**
 * Marks the light pixels (`light`; with null, all pixels) of the paper's colour in `out`; false
 * when they cover nearly the whole frame.
 */
function mark_colour(frame: LumaFrame, chroma: Uint8Array, colour: PaperColour, light: Uint8Array | null, out: Uint8Array): boolean {
  const luma = frame.grayscale;
  let lit = 0;
  for (let i = 0; i < luma.length; i += 1) {
    const paper = (light === null || light[i] === 1) && has_colour(colour, luma[i]!, chroma[2 * i]!, chroma[2 * i + 1]!);
    out[i] = paper ? 1 : 0;
    if (paper) lit += 1;
  }
  // Light nearly everywhere: a plain table (or paper on one as light as it), nothing to part.
  return lit <= MAX_LIGHT_SHARE * luma.length;
}

/**
 * Fills what the light pixels enclose (the print on the paper): every dark pixel that no
 * 8-connected path of dark pixels joins to the frame's edge becomes light. A thumb (marked in
 * `thumb`) closes the paper's outline where it lies over it: no path passes through it, and it
 * is not filled itself.
 */
function fill_enclosed(mask: Uint8Array, thumb: Uint8Array, width: number, height: number, buffers: EdgeBuffers): void {
  const reached = buffers.seen;
  const stack = buffers.stack;
  reached.fill(0);
  let top = 0;
  const push = (i: number) => {
    if (mask[i] === 0 && thumb[i] === 0 && reached[i] === 0) {
      reached[i] = 1;
      stack[top++] = i;
    }
  };
  each_edge_pixel(width, height, push);
  while (top > 0) {
    const i = stack[--top]!;
    const x = i % width;
    const y = (i - x) / width;
    for (let ny = Math.max(0, y - 1); ny <= Math.min(height - 1, y + 1); ny += 1) {
      for (let nx = Math.max(0, x - 1); nx <= Math.min(width - 1, x + 1); nx += 1) push(ny * width + nx);
    }
  }
  for (let i = 0; i < width * height; i += 1) if (reached[i] === 0 && thumb[i] === 0) mask[i] = 1;
}

/**
 * Chessboard distance of every marked pixel to the nearest unmarked one. Outside the frame counts
 * as unmarked, or with `outsideMarked` as marked (the frame's edge then bounds nothing).
 */
function chessboard_depth(mask: Uint8Array, width: number, height: number, depth: Uint16Array, outsideMarked = false): void {
  const far = outsideMarked ? 0xffff - 1 : 0;
  // Forward pass over the upper-left neighbours, backward over the lower-right ones.
  for (let y = 0; y < height; y += 1) {
    const row = y * width;
    for (let x = 0; x < width; x += 1) {
      const i = row + x;
      if (mask[i] === 0) {
        depth[i] = 0;
        continue;
      }
      let least = far;
      if (y > 0 && x > 0 && x < width - 1) {
        const up = i - width;
        least = Math.min(depth[up - 1]!, depth[up]!, depth[up + 1]!, depth[i - 1]!);
      } else if (outsideMarked) {
        if (y > 0) least = Math.min(least, depth[i - width]!, x > 0 ? depth[i - width - 1]! : far, x < width - 1 ? depth[i - width + 1]! : far);
        if (x > 0) least = Math.min(least, depth[i - 1]!);
      }
      depth[i] = least + 1;
    }
  }
  for (let y = height - 1; y >= 0; y -= 1) {
    const row = y * width;
    for (let x = width - 1; x >= 0; x -= 1) {
      const i = row + x;
      if (depth[i] === 0) continue;
      let least = far;
      if (y < height - 1 && x > 0 && x < width - 1) {
        const down = i + width;
        least = Math.min(depth[down - 1]!, depth[down]!, depth[down + 1]!, depth[i + 1]!);
      } else if (outsideMarked) {
        if (y < height - 1) least = Math.min(least, depth[i + width]!, x > 0 ? depth[i + width - 1]! : far, x < width - 1 ? depth[i + width + 1]! : far);
        if (x < width - 1) least = Math.min(least, depth[i + 1]!);
      }
      if (least + 1 < depth[i]!) depth[i] = least + 1;
    }
  }
}

/** Print strokes up to twice this wide are closed over (a stamp's ring, a line of print). */
const STROKE_REACH = 1;

/**
 * Closes the light mask over dark strokes up to 2 × `reach` pixels wide: a dilation then an
 * erosion, by chessboard distance, the frame's edge bounding neither. A thumb's pixels keep what
 * they were. `depth` and `work` are arrays of the frame's size.
 */
function close_strokes(mask: Uint8Array, thumb: Uint8Array, width: number, height: number, reach: number,
  depth: Uint16Array, work: Uint8Array): void {
  const size = width * height;
  for (let i = 0; i < size; i += 1) work[i] = 1 - mask[i]!;
  chessboard_depth(work, width, height, depth, true);
  for (let i = 0; i < size; i += 1) work[i] = depth[i]! <= reach ? 1 : 0;
  chessboard_depth(work, width, height, depth, true);
  for (let i = 0; i < size; i += 1) if (thumb[i] === 0) mask[i] = depth[i]! > reach ? 1 : 0;
}

function cross(o: Point, a: Point, b: Point): number {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

/** The pixels inside the convex polygon (and the frame), and how many of them the mask or a thumb marks. */
function marked_inside(corners: readonly Point[], mask: Uint8Array, thumb: Uint8Array, width: number, height: number):
  { inside: number; marked: number } {
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  const n = corners.length;
  const turn = Math.sign(cross(corners[0]!, corners[1]!, corners[2]!)) || 1;
  let inside = 0;
  let marked = 0;
  // Whole pixels only: a restored corner lies where two sides meet, between pixels.
  for (let y = Math.max(0, Math.ceil(Math.min(...ys))); y <= Math.min(height - 1, Math.floor(Math.max(...ys))); y += 1) {
    for (let x = Math.max(0, Math.ceil(Math.min(...xs))); x <= Math.min(width - 1, Math.floor(Math.max(...xs))); x += 1) {
      const p = { x, y };
      let within = true;
      for (let k = 0; k < n && within; k += 1) within = turn * cross(corners[k]!, corners[(k + 1) % n]!, p) >= 0;
      if (!within) continue;
      inside += 1;
      marked += mask[y * width + x]! | thumb[y * width + x]!;
    }
  }
  return { inside, marked };
}

/** Share of the pixels inside the convex polygon that the mask or a thumb marks. */
export function coverage(corners: readonly Point[], mask: Uint8Array, thumb: Uint8Array, width: number, height: number): number {
  const { inside, marked } = marked_inside(corners, mask, thumb, width, height);
  return marked / Math.max(1, inside);
}

/** Share of the quadrilateral's outline within a pixel of the frame's edge (or beyond it). */
export function outline_on_edge(corners: readonly Point[], width: number, height: number): number {
  let onEdge = 0;
  let count = 0;
  for (let k = 0; k < 4; k += 1) {
    const a = corners[k]!;
    const b = corners[(k + 1) % 4]!;
    const steps = Math.max(1, Math.ceil(Math.hypot(b.x - a.x, b.y - a.y)));
    for (let s = 0; s < steps; s += 1) {
      const x = a.x + ((b.x - a.x) * s) / steps;
      const y = a.y + ((b.y - a.y) * s) / steps;
      count += 1;
      if (x < 1 || y < 1 || x > width - 2 || y > height - 2) onEdge += 1;
    }
  }
  return onEdge / Math.max(1, count);
}

/**
 * Whether a whole side of the quadrilateral lies along one edge of the frame (within a pixel, or
 * beyond it): paper cut off by the frame there, or a band of the cloth running out of view, however
 * short the side is against the rest of the outline.
 */
export function side_along_edge(corners: readonly Point[], width: number, height: number): boolean {
  const borders = (p: Point) => [p.x < 1, p.y < 1, p.x > width - 2, p.y > height - 2];
  for (let k = 0; k < 4; k += 1) {
    const a = borders(corners[k]!);
    const b = borders(corners[(k + 1) % 4]!);
    if (a.some((on, border) => on && b[border])) return true;
  }
  return false;
}

/** The eroded part grown back by the erosion depth, as its hull's four corners, if it is paper-shaped. */
function quadrilateral_of(part: EdgeComponent, depth: number, frame: LumaFrame, mask: Uint8Array,
  thumb: Uint8Array, hasThumb: boolean, options: PaperRegionOptions, restoreCorner: boolean): { corners: Point[]; solidity: number } | null {
  const core = convex_hull(part.extremes, part.edgeCount);
  if (core === null || core.length < 3) return null;
  const hullArea = Math.max(1, polygon_area(core) + core.length);
  let solidity = part.edgeCount / hullArea;
  if (solidity < MIN_SOLIDITY && hasThumb) {
    // A thumb over the paper's side cuts a notch into it; the thumb's pixels fill the notch back.
    solidity += marked_inside(core, thumb, thumb, frame.width, frame.height).marked / hullArea;
  }
  if (solidity < MIN_SOLIDITY) return null;
  const grown: Point[] = [];
  for (const p of core) {
    for (const dy of [-depth, depth]) for (const dx of [-depth, depth]) grown.push({ x: p.x + dx, y: p.y + dy });
  }
  const hull = convex_hull(grown);
  if (hull === null || hull.length < 4) return null;
  let corners = reduce_to_quadrilateral(hull);
  let area = polygon_area(corners);
  let leastCoverage = MIN_COVERAGE;
  if (area / Math.max(1, polygon_area(hull)) < MIN_QUAD_SHARE) {
    // Four of the hull's corners leave too much out: one corner may be cut (a thumb resting on it).
    const restored = restoreCorner ? restore_cut_corner(hull) : null;
    if (restored === null) return null;
    corners = restored;
    area = polygon_area(corners);
    if (polygon_area(hull) / Math.max(1, area) < MIN_QUAD_SHARE) return null;
    leastCoverage = MIN_RESTORED_COVERAGE;
  }
  const ratio = area / (frame.width * frame.height);
  if (ratio < options.minAreaRatio || ratio > options.maxAreaRatio) return null;
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  // A light area the frame cuts off along a side is table, or paper half out of view.
  if (outline_on_edge(corners, frame.width, frame.height) > MAX_OUTLINE_ON_EDGE) return null;
  if (side_along_edge(corners, frame.width, frame.height)) return null;
  const aspect = (Math.max(...xs) - Math.min(...xs) + 1) / (Math.max(...ys) - Math.min(...ys) + 1);
  if (aspect < options.minAspectRatio || aspect > options.maxAspectRatio) return null;
  if (coverage(corners, mask, thumb, frame.width, frame.height) < leastCoverage) return null;
  // Grown back past the frame's edge where the paper fills the view: the crop ends at the edge.
  // Whole pixels, as the print is measured on them (a restored corner lies between them).
  const inFrame = corners.map((c) => ({
    x: Math.min(frame.width - 1, Math.max(0, Math.round(c.x))),
    y: Math.min(frame.height - 1, Math.max(0, Math.round(c.y))),
  }));
  return { corners: inFrame, solidity };
}

/**
 * The paper's quadrilateral. Deepest erosion first: it parts the paper from any light cell or
 * band that touches it. A shallower one keeps sharper corners, and is taken while it grows the
 * paper only by what rounding costs, not by a cell of the pattern joined to it.
 */
function erode_to_quadrilateral(frame: LumaFrame, options: PaperRegionOptions, edges: EdgeBuffers, buffers: RegionBuffers,
  hasThumb: boolean, restoreCorner: boolean): { corners: Point[]; solidity: number; step: number } | null {
  const { width, height } = frame;
  const smallest = (options.minAreaRatio * width * height) / 4;
  let found = null as { corners: Point[]; solidity: number; step: number; area: number } | null;
  for (const step of EROSION_STEPS) {
    for (let i = 0; i < width * height; i += 1) buffers.eroded[i] = buffers.depth[i]! > step ? 1 : 0;
    let quad: { corners: Point[]; solidity: number } | null = null;
    for (const part of edge_components(buffers.eroded, width, height, edges)) {
      if (part.edgeCount < smallest) continue;
      quad = quadrilateral_of(part, step, frame, buffers.paper, buffers.thumb, hasThumb, options, restoreCorner);
      if (quad !== null) break;
    }
    if (quad === null) continue;
    const area = polygon_area(quad.corners);
    if (found !== null && area > found.area * SHARPER_GROWTH) break;
    found = { ...quad, step, area: found?.area ?? area };
  }
  return found;
}

/**
 * The paper found by brightness and colour, or null. Each of the light colours the paper may have
 * is tried in turn, the most common first. `edges` lends its work arrays; `cast` is the frame's
 * colour cast (`colour_cast.ts`); `hasThumb`, where the caller has marked the light and the thumbs
 * in `buffers` (`mark_light_and_thumbs`), what that found, else null to mark them here. On a
 * `patterned` table the paper is also looked for by its colour alone (`coloured_paper`).
 */
export function find_paper_region(
  frame: LumaFrame,
  options: PaperRegionOptions,
  edges: EdgeBuffers,
  buffers: RegionBuffers,
  cast: ColourCast,
  hasThumb: boolean | null = null,
  patterned = true,
): Omit<DetectionResult, "elapsedMs"> | null {
  const { width, height } = frame;
  buffers.fit(width, height);
  const bright = bright_level(frame.grayscale);
  if (bright < MIN_BRIGHT) return null;
  const chroma = chroma_of(frame);
  const thumb = chroma === null ? false : hasThumb ?? mark_light_and_thumbs(frame, chroma, bright, edges, buffers);
  const colours = chroma === null ? [] : paper_colours(frame.grayscale, chroma, buffers.light, bright, cast);
  // Print touching the paper's outline (a stamp's ring, a line run to the edge) joins the table
  // and is not filled; where nothing is found, the search runs again with such strokes closed.
  // Not at first: closing also joins a fine cloth's light cells, which parts less well from paper.
  for (const closeStrokes of [false, true]) {
    const found = chroma === null
      ? grey_paper(frame, bright, options, edges, buffers, closeStrokes)
      : coloured_paper(frame, chroma, colours, bright, options, edges, buffers, thumb, patterned, closeStrokes);
    if (found !== null) return found;
  }
  return null;
}

/** The paper by brightness alone (a frame without chroma). */
function grey_paper(frame: LumaFrame, bright: number, options: PaperRegionOptions, edges: EdgeBuffers,
  buffers: RegionBuffers, closeStrokes: boolean): Omit<DetectionResult, "elapsedMs"> | null {
  buffers.thumb.fill(0);
  mark_light(frame, bright, buffers.paper, buffers.envelope);
  return paper_in_mask(frame, bright, options, edges, buffers, false, closeStrokes);
}

/**
 * Marks the light pixels in `buffers.light` and the thumbs reaching in from outside the view in
 * `buffers.thumb`; true when there is a thumb.
 */
export function mark_light_and_thumbs(frame: LumaFrame, chroma: Uint8Array, bright: number, edges: EdgeBuffers,
  buffers: RegionBuffers): boolean {
  const { width, height } = frame;
  buffers.fit(width, height);
  mark_light(frame, bright, buffers.light, buffers.envelope);
  return mark_thumbs(frame.grayscale, chroma, width, height, bright, buffers.thumb, edges.stack, buffers.visited,
    buffers.light);
}

/** A paper found whole takes in at least this much more than a piece of it found the other way. */
const WHOLE_PAPER_GROWTH = 1.1;

/**
 * The paper by brightness and colour, and by its colour alone. On a cloth as light as the paper,
 * the paper's shaded facets and glare fall out of the light, and print running to its edge opens
 * it to the table, so the light part found is a piece of the paper. Where the cloth's other colours
 * part it from the paper, the paper's colour at any light (its grey print is that colour in little
 * light) holds it whole. Where the light part lies within the other and is clearly smaller, it is
 * a piece of the paper; otherwise the light part stands (a glare's white, found by colour alone,
 * may run on into a cloth's light cells).
 */
function coloured_paper(frame: LumaFrame, chroma: Uint8Array, colours: readonly PaperColour[], bright: number,
  options: PaperRegionOptions, edges: EdgeBuffers, buffers: RegionBuffers, hasThumb: boolean, patterned: boolean,
  closeStrokes: boolean): Omit<DetectionResult, "elapsedMs"> | null {
  const byLight = first_paper(frame, chroma, colours, true, bright, options, edges, buffers, hasThumb, closeStrokes);
  if (!patterned) return byLight;
  const byColour = first_paper(frame, chroma, colours, false, bright, options, edges, buffers, hasThumb, closeStrokes);
  if (byLight === null || byColour === null) return byLight ?? byColour;
  const light = byLight.geometry!.bounds;
  const colour = byColour.geometry!.bounds;
  if (within(light, colour)) return area(colour) >= WHOLE_PAPER_GROWTH * area(light) ? byColour : byLight;
  return byLight;
}

function area(r: Rect): number {
  return r.width * r.height;
}

/** Whether `inner` lies within `outer`, with two pixels' slack at the sample's size. */
function within(inner: Rect, outer: Rect): boolean {
  const slack = 0.02;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
    inner.x + inner.width <= outer.x + outer.width + slack && inner.y + inner.height <= outer.y + outer.height + slack;
}

/**
 * The paper of the first colour that gives one: among the light pixels (`byLight`), or among all
 * pixels where the table round it is told from it by colour and the colour adds to the light.
 */
function first_paper(frame: LumaFrame, chroma: Uint8Array, colours: readonly PaperColour[], byLight: boolean,
  bright: number, options: PaperRegionOptions, edges: EdgeBuffers, buffers: RegionBuffers, hasThumb: boolean,
  closeStrokes: boolean): Omit<DetectionResult, "elapsedMs"> | null {
  for (const colour of colours) {
    if (!byLight && !adds_to_light(frame, chroma, colour, buffers.light)) continue;
    if (!mark_colour(frame, chroma, colour, byLight ? buffers.light : null, buffers.paper)) continue;
    const found = paper_in_mask(frame, bright, options, edges, buffers, hasThumb, closeStrokes);
    if (found === null) continue;
    const bounds = found.geometry!.bounds;
    if (colour.sharedOnly && !shared_outside(frame, chroma, colour, buffers.light, bounds)) continue;
    if (!byLight && !apart_by_colour(frame, chroma, colour, buffers.light, bounds)) continue;
    return found;
  }
  return null;
}

/**
 * At most this share of the pixels darker than paper round it may have the paper's colour (at their
 * own light) for the colour alone to part paper from table: a blue gingham's or a floral's ground
 * has next to none, a grey or beige cloth's shade most.
 */
const SHARED_SHADE = 0.35;
/** The same over the whole frame, the paper's print and shading counted in. */
const SHARED_SHADE_FRAME = 0.6;
/**
 * The colour alone must add at least this share of the frame to the light pixels of the colour:
 * a paper's print and shaded facets do; where it adds next to nothing (an empty cloth), the search
 * would only repeat the light one.
 */
const ADDED_SHADE = 0.015;

/**
 * The pixels that are not light (outside the bounds, with a margin of 2 pixels; or the whole
 * frame with none), and how many of them have the paper's colour at their own light. Rival
 * colours are left out: a shade of the table near neutral is the paper's colour darkened,
 * whichever light colour it lies nearer.
 */
function shade_of_colour(frame: LumaFrame, chroma: Uint8Array, paper: PaperColour, light: Uint8Array,
  bounds: Rect | null): { shade: number; shared: number } {
  const { width, height, grayscale } = frame;
  const colour = { ...paper, rivals: [] };
  const x0 = bounds === null ? 0 : Math.floor(bounds.x * width) - 2;
  const y0 = bounds === null ? 0 : Math.floor(bounds.y * height) - 2;
  const x1 = bounds === null ? 0 : Math.ceil((bounds.x + bounds.width) * width) + 2;
  const y1 = bounds === null ? 0 : Math.ceil((bounds.y + bounds.height) * height) + 2;
  let shared = 0;
  let shade = 0;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0, i = y * width; x < width; x += 1, i += 1) {
      if (light[i] === 1 || (x >= x0 && x < x1 && y >= y0 && y < y1)) continue;
      shade += 1;
      if (has_colour(colour, grayscale[i]!, chroma[2 * i]!, chroma[2 * i + 1]!)) shared += 1;
    }
  }
  return { shade, shared };
}

/**
 * Whether the pixels that are not light round the bounds (or over the whole frame, with null)
 * mostly lack the paper's colour: the table round the paper is told from it by colour, not light.
 */
export function apart_by_colour(frame: LumaFrame, chroma: Uint8Array, paper: PaperColour, light: Uint8Array,
  bounds: Rect | null): boolean {
  const { shade, shared } = shade_of_colour(frame, chroma, paper, light, bounds);
  return shared <= (bounds === null ? SHARED_SHADE_FRAME : SHARED_SHADE) * shade;
}

/** Whether the colour alone adds enough to its light pixels, over a table told from it by colour. */
function adds_to_light(frame: LumaFrame, chroma: Uint8Array, paper: PaperColour, light: Uint8Array): boolean {
  const { shade, shared } = shade_of_colour(frame, chroma, paper, light, null);
  return shared >= ADDED_SHADE * frame.width * frame.height && shared <= SHARED_SHADE_FRAME * shade;
}

/** Light pixels of a tinted paper's colour outside it, against its area, that show a cast and not a coloured object. */
const SHARED_OUTSIDE = 0.1;

/**
 * Whether enough light pixels outside the paper's bounds (with a margin of 2 pixels) have its
 * colour: a cast tints a cloth's white cells as it tints the paper, a yellow note is alone.
 */
function shared_outside(frame: LumaFrame, chroma: Uint8Array, colour: PaperColour, light: Uint8Array, bounds: Rect): boolean {
  const { width, height, grayscale } = frame;
  const x0 = Math.floor(bounds.x * width) - 2;
  const y0 = Math.floor(bounds.y * height) - 2;
  const x1 = Math.ceil((bounds.x + bounds.width) * width) + 2;
  const y1 = Math.ceil((bounds.y + bounds.height) * height) + 2;
  let shared = 0;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0, i = y * width; x < width; x += 1, i += 1) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      if (light[i] === 1 && has_colour(colour, grayscale[i]!, chroma[2 * i]!, chroma[2 * i + 1]!)) shared += 1;
    }
  }
  return shared >= SHARED_OUTSIDE * (x1 - x0 - 4) * (y1 - y0 - 4);
}

/** The paper in the light mask `buffers.paper`, or null. */
function paper_in_mask(
  frame: LumaFrame,
  bright: number,
  options: PaperRegionOptions,
  edges: EdgeBuffers,
  buffers: RegionBuffers,
  hasThumb: boolean,
  closeStrokes: boolean,
): Omit<DetectionResult, "elapsedMs"> | null {
  const { width, height } = frame;
  if (closeStrokes) close_strokes(buffers.paper, buffers.thumb, width, height, STROKE_REACH, buffers.depth, buffers.eroded);
  fill_enclosed(buffers.paper, buffers.thumb, width, height, edges);
  chessboard_depth(buffers.paper, width, height, buffers.depth);
  // Only where no whole quadrilateral is found is a cut corner restored (a thumb resting on one).
  const found = erode_to_quadrilateral(frame, options, edges, buffers, hasThumb, false) ??
    erode_to_quadrilateral(frame, options, edges, buffers, hasThumb, true);
  if (found === null) return null;
  const { corners, solidity, step } = found;
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  const box = { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) };
  // The print is measured inside the paper, clear of its edge, against the paper's own light.
  const textScore = text_score_inside(corners, step + PRINT_MARGIN, frame.grayscale, width, height,
    Math.round(FAINT_STEP_SHARE * text_step_for(bright)));
  if (textScore < options.minTextScore * TEXT_SHARE) return null;
  const bounds: Rect = {
    x: box.minX / width,
    y: box.minY / height,
    width: (box.maxX - box.minX + 1) / width,
    height: (box.maxY - box.minY + 1) / height,
  };
  const confidence = Math.min(1, solidity);
  return {
    detected: true,
    kinds: ["paper"],
    confidence,
    textScore,
    geometry: {
      bounds,
      corners: corners.map((c) => ({ x: c.x / width, y: c.y / height })),
      confidence,
      approximate: false,
    },
    overlay: [bounds],
  };
}

// Connected edge components, their merging into outlines and the frames that four
// straight strokes make. A component keeps only its hull vertices: the hull of a union
// is the hull of the parts' hull vertices, so merges never copy pixel lists.
import { convex_hull } from "./convex_hull";
import type { EdgeBuffers } from "./edge_map";
import type { Point } from "./types";

export interface EdgeComponent {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  /** Pixels in the component (the parts of a union are disjoint, so counts add up). */
  edgeCount: number;
  /** Points whose hull is the component's hull. */
  extremes: Point[];
}

function box_area(c: EdgeComponent): number {
  return (c.maxX - c.minX + 1) * (c.maxY - c.minY + 1);
}

/** Largest box first, then more pixels; otherwise the order found (the sort is stable). */
export function sort_components(components: EdgeComponent[]): EdgeComponent[] {
  return components.sort((a, b) => box_area(b) - box_area(a) || b.edgeCount - a.edgeCount);
}

function hull_points(points: Point[]): Point[] {
  return convex_hull(points, Infinity) ?? points;
}

/**
 * 8-connected components over interior pixels, found in row-major order. With `buffers` (sized
 * for the frame) its work arrays are reused and left as found.
 */
export function edge_components(mask: Uint8Array, width: number, height: number, buffers?: EdgeBuffers): EdgeComponent[] {
  const seen = buffers?.seen ?? new Uint8Array(width * height);
  const stack = buffers?.stack ?? new Int32Array(width * height);
  const components: EdgeComponent[] = [];
  // Every row reads as empty (width, -1) outside the component being walked: the rows a
  // component touched are put back after it, not the whole column before each one.
  const rowMin = buffers?.rowMin ?? new Int32Array(height).fill(width);
  const rowMax = buffers?.rowMax ?? new Int32Array(height).fill(-1);
  seen.fill(0);
  for (let y = 1; y < height - 1; y += 1) {
    for (let x = 1; x < width - 1; x += 1) {
      const start = y * width + x;
      if (mask[start] === 0 || seen[start] === 1) continue;
      let top = 0;
      stack[top++] = start;
      seen[start] = 1;
      let minX = x;
      let maxX = x;
      let minY = y;
      let maxY = y;
      let count = 0;
      while (top > 0) {
        const index = stack[--top]!;
        const px = index % width;
        const py = (index - px) / width;
        count += 1;
        if (px < minX) minX = px;
        if (px > maxX) maxX = px;
        if (py > maxY) maxY = py;
        if (px < rowMin[py]!) rowMin[py] = px;
        if (px > rowMax[py]!) rowMax[py] = px;
        for (let ny = py - 1; ny <= py + 1; ny += 1) {
          if (ny < 1 || ny > height - 2) continue;
          for (let nx = px - 1; nx <= px + 1; nx += 1) {
            if (nx < 1 || nx > width - 2) continue;
            const n = ny * width + nx;
            if (mask[n] === 1 && seen[n] === 0) {
              seen[n] = 1;
              stack[top++] = n;
            }
          }
        }
      }
      const rowEnds: Point[] = [];
      for (let r = minY; r <= maxY; r += 1) {
        if (rowMax[r]! < 0) continue;
        rowEnds.push({ x: rowMin[r]!, y: r });
        if (rowMax[r] !== rowMin[r]) rowEnds.push({ x: rowMax[r]!, y: r });
      }
      rowMin.fill(width, minY, maxY + 1);
      rowMax.fill(-1, minY, maxY + 1);
      components.push({ minX, minY, maxX, maxY, edgeCount: count, extremes: hull_points(rowEnds) });
    }
  }
  return sort_components(components);
}

function gap(a1: number, a2: number, b1: number, b2: number): number {
  if (a2 < b1) return b1 - a2 - 1;
  if (b2 < a1) return a1 - b2 - 1;
  return 0;
}

export function interval_overlap(a1: number, a2: number, b1: number, b2: number): number {
  const shared = Math.max(0, Math.min(a2, b2) - Math.max(a1, b1) + 1);
  return shared / Math.min(a2 - a1 + 1, b2 - b1 + 1);
}

const MERGE_GAP = 1;
const MERGE_OVERLAP = 0.35;

export function components_touch(a: EdgeComponent, b: EdgeComponent): boolean {
  return (
    (gap(a.minX, a.maxX, b.minX, b.maxX) <= MERGE_GAP &&
      interval_overlap(a.minY, a.maxY, b.minY, b.maxY) >= MERGE_OVERLAP) ||
    (gap(a.minY, a.maxY, b.minY, b.maxY) <= MERGE_GAP &&
      interval_overlap(a.minX, a.maxX, b.minX, b.maxX) >= MERGE_OVERLAP)
  );
}

export function union_of(parts: readonly EdgeComponent[]): EdgeComponent {
  const first = parts[0]!;
  const union: EdgeComponent = { ...first, extremes: [] };
  const points: Point[] = [];
  for (const part of parts) {
    union.minX = Math.min(union.minX, part.minX);
    union.minY = Math.min(union.minY, part.minY);
    union.maxX = Math.max(union.maxX, part.maxX);
    union.maxY = Math.max(union.maxY, part.maxY);
    points.push(...part.extremes);
  }
  union.edgeCount = parts.reduce((sum, part) => sum + part.edgeCount, 0);
  union.extremes = hull_points(points);
  return union;
}

/**
 * Merges the first touching pair (in list order) until none touches. After a merge only
 * pairs with the grown component can newly touch, so the scan resumes there instead of
 * from the start; the merges made are the same.
 */
export function merge_adjacent_components(input: readonly EdgeComponent[]): EdgeComponent[] {
  const list = [...input];
  let a = 0;
  while (a < list.length) {
    let merged = false;
    for (let b = a + 1; b < list.length; b += 1) {
      if (components_touch(list[a]!, list[b]!)) {
        list[a] = union_of([list[a]!, list[b]!]);
        list.splice(b, 1);
        merged = true;
        break;
      }
    }
    if (!merged) {
      a += 1;
      continue;
    }
    for (let p = 0; p < a; ) {
      if (components_touch(list[p]!, list[a]!)) {
        list[p] = union_of([list[p]!, list[a]!]);
        list.splice(a, 1);
        a = p;
        p = 0;
      } else {
        p += 1;
      }
    }
  }
  return sort_components(list);
}

const STROKE_MIN = 8;
const STROKE_OVERLAP = 0.5;

/** The union of every pair of overlapping horizontal strokes with a pair of overlapping vertical ones. */
export function* frame_from_strokes(components: readonly EdgeComponent[]): Generator<EdgeComponent> {
  const horizontal: EdgeComponent[] = [];
  const vertical: EdgeComponent[] = [];
  for (const c of components) {
    const w = c.maxX - c.minX + 1;
    const h = c.maxY - c.minY + 1;
    if (w >= STROKE_MIN && w >= 2 * h) horizontal.push(c);
    else if (h >= STROKE_MIN && h >= 2 * w) vertical.push(c);
  }
  for (let i = 0; i < horizontal.length; i += 1) {
    for (let j = i + 1; j < horizontal.length; j += 1) {
      const top = horizontal[i]!;
      const bottom = horizontal[j]!;
      if (interval_overlap(top.minX, top.maxX, bottom.minX, bottom.maxX) < STROKE_OVERLAP) continue;
      for (let k = 0; k < vertical.length; k += 1) {
        for (let l = k + 1; l < vertical.length; l += 1) {
          const left = vertical[k]!;
          const right = vertical[l]!;
          if (interval_overlap(left.minY, left.maxY, right.minY, right.maxY) < STROKE_OVERLAP) continue;
          yield union_of([top, bottom, left, right]);
        }
      }
    }
  }
}

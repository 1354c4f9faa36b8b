// Convex hull and its reduction to the four corners of a quadrilateral.
import type { Point } from "./types";

function cross(o: Point, a: Point, b: Point): number {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

/** Monotone chain; duplicates removed, collinear points dropped; fewer than 4 distinct points give none. */
export function convex_hull(points: readonly Point[], distinctCount = points.length): Point[] | null {
  if (distinctCount < 4) return null;
  const sorted = [...points].sort((a, b) => a.x - b.x || a.y - b.y);
  const unique: Point[] = [];
  for (const p of sorted) {
    const last = unique[unique.length - 1];
    if (last === undefined || last.x !== p.x || last.y !== p.y) unique.push(p);
  }
  if (unique.length < 3) return unique;
  const lower: Point[] = [];
  for (const p of unique) {
    while (lower.length >= 2 && cross(lower[lower.length - 2]!, lower[lower.length - 1]!, p) <= 0) lower.pop();
    lower.push(p);
  }
  const upper: Point[] = [];
  for (let i = unique.length - 1; i >= 0; i -= 1) {
    const p = unique[i]!;
    while (upper.length >= 2 && cross(upper[upper.length - 2]!, upper[upper.length - 1]!, p) <= 0) upper.pop();
    upper.push(p);
  }
  lower.pop();
  upper.pop();
  return lower.concat(upper);
}

function distance_to_line(p: Point, a: Point, b: Point): number {
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  if (length === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  return Math.abs(cross(a, b, p)) / length;
}

/** The hull with its flattest vertex dropped until `count` remain. */
function drop_flattest_vertices(hull: readonly Point[], count: number): Point[] {
  const vertices = [...hull];
  while (vertices.length > count) {
    let flattest = 0;
    let smallest = Infinity;
    for (let i = 0; i < vertices.length; i += 1) {
      const previous = vertices[(i + vertices.length - 1) % vertices.length]!;
      const next = vertices[(i + 1) % vertices.length]!;
      const d = distance_to_line(vertices[i]!, previous, next);
      if (d < smallest) {
        smallest = d;
        flattest = i;
      }
    }
    vertices.splice(flattest, 1);
  }
  return vertices;
}

/** Drops the flattest vertex until four remain. */
export function reduce_to_quadrilateral(hull: readonly Point[]): Point[] {
  return drop_flattest_vertices(hull, 4);
}

export function polygon_area(points: readonly Point[]): number {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    sum += a.x * b.y - b.x * a.y;
  }
  return Math.abs(sum) / 2;
}

/** Where the line through a and b meets the line through c and d; null when they are parallel. */
function lines_meet(a: Point, b: Point, c: Point, d: Point): Point | null {
  const abx = b.x - a.x;
  const aby = b.y - a.y;
  const cdx = d.x - c.x;
  const cdy = d.y - c.y;
  const denominator = abx * cdy - aby * cdx;
  if (Math.abs(denominator) < 1e-9) return null;
  const t = ((c.x - a.x) * cdy - (c.y - a.y) * cdx) / denominator;
  return { x: a.x + t * abx, y: a.y + t * aby };
}

/**
 * Four corners round a hull one of whose corners is cut off (a thumb over it, a torn corner):
 * reduced to five vertices, the cut is the side whose two neighbours, extended to meet, add the
 * least area. Null when the hull has no such fifth side.
 */
export function restore_cut_corner(hull: readonly Point[]): Point[] | null {
  const vertices = drop_flattest_vertices(hull, 5);
  if (vertices.length < 5) return null;
  const hullArea = polygon_area(vertices);
  let best: Point[] | null = null;
  let added = Infinity;
  for (let i = 0; i < 5; i += 1) {
    const before = vertices[(i + 4) % 5]!;
    const start = vertices[i]!;
    const end = vertices[(i + 1) % 5]!;
    const after = vertices[(i + 2) % 5]!;
    const corner = lines_meet(before, start, after, end);
    if (corner === null) continue;
    const candidate = [corner, after, vertices[(i + 3) % 5]!, before];
    const extra = polygon_area(candidate) - hullArea;
    if (extra >= 0 && extra < added) {
      added = extra;
      best = candidate;
    }
  }
  return best;
}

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

/** Drops the flattest vertex until four remain. */
export function reduce_to_quadrilateral(hull: readonly Point[]): Point[] {
  const vertices = [...hull];
  while (vertices.length > 4) {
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

export function polygon_area(points: readonly Point[]): number {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    sum += a.x * b.y - b.x * a.y;
  }
  return Math.abs(sum) / 2;
}

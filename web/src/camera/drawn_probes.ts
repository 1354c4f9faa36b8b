// Where to look whether a video frame was drawn into a canvas: a drawn frame covers every
// probe, and a canvas that received nothing is transparent at all of them, so a few pixels tell
// the two apart without reading the whole frame back.

/** Probe points, as shares of width and height. */
export const DRAWN_PROBES: ReadonlyArray<readonly [number, number]> = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];

/** The probes' pixel positions in a canvas of this size. */
export function probe_points(width: number, height: number): Array<readonly [number, number]> {
  return DRAWN_PROBES.map(([fx, fy]) => [Math.floor(width * fx), Math.floor(height * fy)] as const);
}

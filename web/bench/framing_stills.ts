// Replays generated scene stills through the paper detector, as the sampler would hand them over:
// each still's decoded RGBX pixels to the 320-pixel luma and chroma sample, then `find_paper`,
// judged against the scene's true corners (the found bounds overlap the truth's at least 0.8).
// Frames without paper (a scene's table before the paper is slid in) must give nothing. This is
// the fast loop for framing: the whole path (video, window, worker) takes a minute a scene.
import { readFileSync } from "node:fs";
import { sample_decoded_frame } from "../src/camera/decoded_frame";
import { DEFAULT_PAPER_OPTIONS, find_paper } from "../src/detect/paper_detector";

/** One still: its RGBX file, size and true corners in pixels (none for a frame without paper). */
export interface ReplayedStill {
  scene: number;
  file: string;
  width: number;
  height: number;
  corners: number[] | null;
  label: string;
}

const SAMPLE_WIDTH = 320;
const LEAST_OVERLAP = 0.8;

function overlap(a: { x0: number; y0: number; x1: number; y1: number }, b: { x0: number; y0: number; x1: number; y1: number }): number {
  const ix = Math.max(0, Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0));
  const iy = Math.max(0, Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0));
  const inter = ix * iy;
  return inter / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter);
}

export function replay(stills: readonly ReplayedStill[]): { lines: string[]; figures: Record<string, number> } {
  const lines: string[] = [];
  let found = 0;
  let papers = 0;
  let falseCandidates = 0;
  let empties = 0;
  const times: number[] = [];
  for (const still of stills) {
    const data = new Uint8Array(readFileSync(still.file));
    const height = Math.round((still.height * SAMPLE_WIDTH) / still.width);
    const planes = sample_decoded_frame({ format: "RGBX", width: still.width, height: still.height, data,
      layout: [{ offset: 0, stride: still.width * 4 }], colorSpace: {} }, SAMPLE_WIDTH, height);
    const started = performance.now();
    const result = find_paper({ width: SAMPLE_WIDTH, height, grayscale: planes.grayscale, chroma: planes.chroma } as never,
      DEFAULT_PAPER_OPTIONS);
    times.push(performance.now() - started);
    const box = result?.geometry?.bounds;
    const got = box === undefined ? null : { x0: box.x, y0: box.y, x1: box.x + box.width, y1: box.y + box.height };
    if (still.corners === null) {
      empties += 1;
      if (got !== null) falseCandidates += 1;
      lines.push(`${still.scene} empty ${got === null ? "nothing" : "CANDIDATE"} ${still.label}`);
      continue;
    }
    papers += 1;
    const xs = [0, 2, 4, 6].map((i) => still.corners![i]! / still.width);
    const ys = [1, 3, 5, 7].map((i) => still.corners![i]! / still.height);
    const truth = { x0: Math.max(0, Math.min(...xs)), y0: Math.max(0, Math.min(...ys)), x1: Math.min(1, Math.max(...xs)), y1: Math.min(1, Math.max(...ys)) };
    const share = got === null ? 0 : overlap(truth, got);
    if (share >= LEAST_OVERLAP) found += 1;
    lines.push(`${still.scene} ${share >= LEAST_OVERLAP ? "found" : got === null ? "none" : "wrong"} overlap ${share.toFixed(2)} ${still.label}`);
  }
  times.sort((a, b) => a - b);
  return {
    lines,
    figures: {
      papers, found, empties, falseCandidates,
      medianMs: times[Math.floor(times.length / 2)] ?? 0,
      p90Ms: times[Math.floor(times.length * 0.9)] ?? 0,
    },
  };
}

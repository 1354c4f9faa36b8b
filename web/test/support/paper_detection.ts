// The paper detector on a painted 320×240 sample, and the check that it found a receipt's corners:
// shared by the detector's scene tests.
import { expect } from "vitest";
import { PaperDetector } from "../../src/detect/paper_detector";
import { PATTERNED_TABLES, sample_of, type SceneReceipt, type SceneSpec, type TablePattern } from "./receipt_scenes";

export const W = 320;
export const H = 240;

export async function detect(spec: SceneSpec) {
  return new PaperDetector().detect(sample_of(spec));
}

export function expect_corners(result: Awaited<ReturnType<typeof detect>>, receipt: SceneReceipt, tolerance: number) {
  expect(result.detected).toBe(true);
  const found = result.geometry!.corners!.map((c) => ({ x: c.x * W, y: c.y * H }));
  for (const corner of receipt.corners) {
    expect(Math.min(...found.map((f) => Math.hypot(f.x - corner.x, f.y - corner.y)))).toBeLessThanOrEqual(tolerance);
  }
}

export const table = (name: string): TablePattern => PATTERNED_TABLES.find(([n]) => n === name)![1];
// A receipt turned about 8° in the middle of the sample.
export const TURNED: SceneReceipt = { corners: [{ x: 110, y: 30 }, { x: 222, y: 45 }, { x: 204, y: 222 }, { x: 92, y: 207 }] };

import { describe, expect, it } from "vitest";
import type { Geometry } from "../../../src/detect/types";
import { normalize_receipt_geometry, plan_perspective } from "../../../src/crop/geometry";

const square = [
  { x: 0.1, y: 0.1 },
  { x: 0.9, y: 0.1 },
  { x: 0.9, y: 0.9 },
  { x: 0.1, y: 0.9 },
];

describe("normalize_receipt_geometry", () => {
  it.each([
    ["negative x clamps to the frame", { x: -0.1, y: 0.2, width: 0.5, height: 0.5 }, { x: 0, y: 0.2, width: 0.4, height: 0.5 }],
    ["overhang right and bottom clamps", { x: 0.6, y: 0.7, width: 0.6, height: 0.6 }, { x: 0.6, y: 0.7, width: 0.4, height: 0.30000000000000004 }],
    ["inside stays", { x: 0.1, y: 0.1, width: 0.8, height: 0.8 }, { x: 0.1, y: 0.1, width: 0.8, height: 0.8 }],
  ])("%s", (_name, bounds, expected) => {
    const result = normalize_receipt_geometry({ bounds, confidence: 0.5 });
    expect(result.bounds.x).toBeCloseTo(expected.x, 12);
    expect(result.bounds.y).toBeCloseTo(expected.y, 12);
    expect(result.bounds.width).toBeCloseTo(expected.width, 12);
    expect(result.bounds.height).toBeCloseTo(expected.height, 12);
  });

  it.each([
    ["right edge clamps onto the left", { bounds: { x: 1.2, y: 0, width: 0.5, height: 0.5 } }],
    ["zero width", { bounds: { x: 0.1, y: 0.1, width: 0, height: 0.5 } }],
    ["negative height", { bounds: { x: 0.1, y: 0.1, width: 0.2, height: -0.5 } }],
    ["NaN member", { bounds: { x: Number.NaN, y: 0.1, width: 0.2, height: 0.5 } }],
    ["infinite member", { bounds: { x: 0, y: 0.1, width: Infinity, height: 0.5 } }],
    ["missing bounds", {}],
    ["bottom above top after clamping", { bounds: { x: 0.1, y: -2, width: 0.2, height: 0.5 } }],
    ["three corners", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: square.slice(0, 3) }],
    ["self-crossing corners", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [square[0], square[2], square[1], square[3]] }],
    ["three collinear corners", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [{ x: 0.1, y: 0.1 }, { x: 0.5, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.5, y: 0.9 }] }],
    ["concave corners", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.5, y: 0.3 }, { x: 0.1, y: 0.9 }] }],
    ["corners collapse after clamping", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [{ x: 2, y: 2 }, { x: 3, y: 2 }, { x: 3, y: 3 }, { x: 2, y: 3 }] }],
    ["non-finite corner", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [{ x: Number.NaN, y: 0.1 }, ...square.slice(1)] }],
    ["corner that is not a point", { bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: [null, ...square.slice(1)] }],
  ])("refuses %s", (_name, geometry) => {
    expect(() => normalize_receipt_geometry({ confidence: 1, ...geometry } as unknown as Geometry)).toThrow(
      "Invalid receipt geometry",
    );
  });

  it("accepts both turning directions and clamps corners and confidence", () => {
    const clockwise = normalize_receipt_geometry({ bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: square, confidence: 3 });
    expect(clockwise.confidence).toBe(1);
    const reversed = [...square].reverse();
    expect(normalize_receipt_geometry({ bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: reversed, confidence: Number.NaN }).confidence).toBe(0);
    const outside = [{ x: -0.2, y: 0.1 }, { x: 0.9, y: -1 }, { x: 1.5, y: 0.9 }, { x: 0.1, y: 2 }];
    const clamped = normalize_receipt_geometry({ bounds: { x: 0, y: 0, width: 1, height: 1 }, corners: outside, confidence: 0.4 });
    expect(clamped.corners).toEqual([{ x: 0, y: 0.1 }, { x: 0.9, y: 0 }, { x: 1, y: 0.9 }, { x: 0.1, y: 1 }]);
  });

  it("keeps the flags it does not check and never changes its input", () => {
    const input: Geometry = { bounds: { x: -0.1, y: 0, width: 0.5, height: 0.5 }, confidence: 0.7, approximate: true, fitDeviation: 0.02 };
    const result = normalize_receipt_geometry(input);
    expect(result).toMatchObject({ approximate: true, fitDeviation: 0.02, confidence: 0.7 });
    expect(input.bounds.x).toBe(-0.1);
    expect(result.corners).toBeUndefined();
  });
});

describe("plan_perspective", () => {
  it("takes the longer opposite edges as the output size", () => {
    const plan = plan_perspective(1000, 800, [{ x: 0.1, y: 0.1 }, { x: 0.7, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }]);
    expect(plan.width).toBe(800);
    expect(plan.height).toBe(Math.round(Math.hypot(200, 640)));
    expect(plan.corners[2]).toEqual({ x: 900, y: 720 });
  });

  it.each([
    [0, 10],
    [10.5, 10],
    [2 ** 26, 2 ** 26],
  ])("refuses a %d × %d source", (width, height) => {
    expect(() => plan_perspective(width, height, square)).toThrow("Invalid receipt pixels");
  });
});

import { describe, expect, it } from "vitest";
import { plan_perspective } from "../../../src/crop/geometry";
import { compute_homography } from "../../../src/crop/homography";
import { warp_perspective, warp_perspective_sliced } from "../../../src/crop/warp";
import { coordinate_raster, same_bytes } from "../../support/raster";

function pixel(pixels: Uint8ClampedArray, width: number, x: number, y: number): number[] {
  const i = (y * width + x) * 4;
  return Array.from(pixels.subarray(i, i + 4));
}

describe("compute_homography", () => {
  it("maps the unit square's corners onto the given corners", () => {
    const corners = [{ x: 10, y: 20 }, { x: 300, y: 40 }, { x: 280, y: 400 }, { x: 5, y: 380 }];
    const h = compute_homography(corners);
    const units = [[0, 0], [1, 0], [1, 1], [0, 1]] as const;
    units.forEach(([u, v], i) => {
      const d = h[6] * u + h[7] * v + 1;
      expect((h[0] * u + h[1] * v + h[2]) / d).toBeCloseTo(corners[i]!.x, 6);
      expect((h[3] * u + h[4] * v + h[5]) / d).toBeCloseTo(corners[i]!.y, 6);
    });
  });

  it("refuses a degenerate quadrilateral", () => {
    expect(() => compute_homography([{ x: 1, y: 1 }, { x: 1, y: 1 }, { x: 1, y: 1 }, { x: 1, y: 1 }])).toThrow("Invalid receipt geometry");
  });
});

describe("warp_perspective", () => {
  const source = coordinate_raster(64, 48);

  it("an axis-aligned quadrilateral samples the source rectangle from corner to corner", () => {
    const corners = [{ x: 8 / 64, y: 4 / 48 }, { x: 39 / 64, y: 4 / 48 }, { x: 39 / 64, y: 27 / 48 }, { x: 8 / 64, y: 27 / 48 }];
    const result = warp_perspective({ width: 64, height: 48, pixels: source.pixels, corners });
    expect([result.width, result.height]).toEqual([31, 23]);
    for (const [x, y] of [[0, 0], [30, 0], [30, 22], [0, 22], [15, 11]] as const) {
      const [r, g] = pixel(result.pixels, result.width, x, y);
      expect([r, g]).toEqual([Math.round(8 + (31 * x) / 30), Math.round(4 + (23 * y) / 22)]);
    }
  });

  it("follows corner order: a mirrored order gives a mirrored picture", () => {
    const corners = [{ x: 39 / 64, y: 4 / 48 }, { x: 8 / 64, y: 4 / 48 }, { x: 8 / 64, y: 27 / 48 }, { x: 39 / 64, y: 27 / 48 }];
    const result = warp_perspective({ width: 64, height: 48, pixels: source.pixels, corners });
    expect(pixel(result.pixels, result.width, 0, 0).slice(0, 2)).toEqual([39, 4]);
  });

  it("refuses pixels of the wrong length", () => {
    const corners = [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }];
    expect(() => warp_perspective({ width: 64, height: 48, pixels: new Uint8Array(10), corners })).toThrow("Invalid receipt pixels");
  });

  it("the sliced warp gives the same pixels, yields between slices and stops when cancelled", async () => {
    const big = coordinate_raster(300, 200);
    const corners = [{ x: 0.05, y: 0.02 }, { x: 0.95, y: 0.1 }, { x: 0.9, y: 0.97 }, { x: 0.02, y: 0.9 }];
    const request = { width: 300, height: 200, pixels: big.pixels, corners };
    let yields = 0;
    const sliced = await warp_perspective_sliced(request, () => true, async () => {
      yields += 1;
    });
    expect(same_bytes(sliced.pixels, warp_perspective(request).pixels)).toBe(true);
    expect(yields).toBe(Math.ceil(sliced.height / 32) - 1);

    let checks = 0;
    await expect(warp_perspective_sliced(request, () => ++checks < 3, async () => {})).rejects.toThrow("影像處理已取消");
    expect(checks).toBe(3);
  });

  it("the sliced warp refuses sources over 16,777,216 pixels before reading them", async () => {
    const corners = [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }];
    const request = { width: 4097, height: 4096, pixels: new Uint8Array(4), corners };
    await expect(warp_perspective_sliced(request, () => true, async () => {})).rejects.toThrow("影像過大，請降低解析度後重試");
  });
});

// The warp's pixels, computed by the formula as written, one pixel at a time: the fast path
// must give the same bytes over whole frames, whatever the corners and alignment.
function reference_warp(width: number, height: number, pixels: Uint8Array, corners: { x: number; y: number }[]) {
  const result = plan_perspective(width, height, corners);
  const h = compute_homography(result.corners);
  const out = new Uint8ClampedArray(result.width * result.height * 4);
  const uStep = result.width <= 1 ? 0 : 1 / (result.width - 1);
  const vStep = result.height <= 1 ? 0 : 1 / (result.height - 1);
  for (let r = 0; r < result.height; r += 1) {
    for (let c = 0; c < result.width; c += 1) {
      const u = c * uStep;
      const v = r * vStep;
      const d = h[6] * u + h[7] * v + 1;
      const sx = Math.min(width - 1, Math.max(0, Math.round((h[0] * u + h[1] * v + h[2]) / d)));
      const sy = Math.min(height - 1, Math.max(0, Math.round((h[3] * u + h[4] * v + h[5]) / d)));
      const s = (sy * width + sx) * 4;
      const o = (r * result.width + c) * 4;
      for (let k = 0; k < 4; k += 1) out[o + k] = pixels[s + k]!;
    }
  }
  return { width: result.width, height: result.height, pixels: out };
}

describe("warp_perspective over whole frames", () => {
  const sizes = [[640, 480], [333, 517], [1200, 900]] as const;
  const cornerSets = [
    [{ x: 0.05, y: 0.04 }, { x: 0.95, y: 0.02 }, { x: 0.97, y: 0.96 }, { x: 0.03, y: 0.98 }],
    [{ x: 0.3, y: 0.1 }, { x: 0.62, y: 0.17 }, { x: 0.58, y: 0.93 }, { x: 0.21, y: 0.85 }],
    [{ x: 0.9, y: 0.1 }, { x: 0.1, y: 0.12 }, { x: 0.12, y: 0.9 }, { x: 0.88, y: 0.92 }],
    [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }],
  ];
  it.each(sizes)("gives the formula's bytes for a %i × %i source, aligned or not", (width, height) => {
    const bytes = new Uint8Array(width * height * 4 + 1);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2654435761) >>> 24;
    for (const corners of cornerSets) {
      for (const pixels of [bytes.subarray(0, width * height * 4), bytes.subarray(1)]) {
        const want = reference_warp(width, height, pixels, corners);
        const got = warp_perspective({ width, height, pixels, corners });
        expect([got.width, got.height]).toEqual([want.width, want.height]);
        expect(same_bytes(got.pixels, want.pixels)).toBe(true);
      }
    }
  });
});

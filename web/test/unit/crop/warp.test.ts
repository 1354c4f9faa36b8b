import { describe, expect, it } from "vitest";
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

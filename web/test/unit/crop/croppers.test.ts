import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CanvasReceiptCropper } from "../../../src/crop/canvas_receipt_cropper";
import { ReceiptCropper } from "../../../src/crop/receipt_cropper";
import { SerialReceiptCropper } from "../../../src/crop/serial_receipt_cropper";
import type { CropResult, EncodedFrame, FrameCropper } from "../../../src/crop/crop_types";
import type { Geometry } from "../../../src/detect/types";
import { coordinate_raster, decode_raster, encode_raster, fake_canvas_options, FakeCanvas, type Raster } from "../../support/raster";
import { fake_worker_factory } from "../../support/fake_crop_worker";
import { system_clock } from "../../../src/platform/clock";

function frame_of(raster: Raster): EncodedFrame {
  return { bytes: encode_raster(raster), mimeType: "image/x-raster", width: raster.width, height: raster.height };
}

function colour_at(raster: Raster, x: number, y: number): [number, number] {
  const i = (y * raster.width + x) * 4;
  return [raster.pixels[i]!, raster.pixels[i + 1]!];
}

const box: Geometry = { bounds: { x: 0.1, y: 0.1, width: 0.8, height: 0.8 }, confidence: 1 };

describe("CanvasReceiptCropper", () => {
  it("crops the bounds from floor(fraction × size) and closes the bitmap", async () => {
    const options = fake_canvas_options();
    const cropper = new CanvasReceiptCropper(options);
    const source = coordinate_raster(259, 194);
    const result = await cropper.crop(frame_of(source), box);
    expect([result.width, result.height, result.mimeType]).toEqual([207, 155, "image/x-raster"]);
    const cropped = decode_raster(result.bytes);
    expect(colour_at(cropped, 0, 0)).toEqual([25, 19]);
    expect(colour_at(cropped, 206, 154)).toEqual([(25 + 206) & 255, 19 + 154]);
    expect(options.bitmaps[0]!.closed).toBe(true);
  });

  it("a 2592 × 1944 frame cropped to {0.1, 0.1, 0.8, 0.8} is 2073 × 1555 taken from (259, 194)", async () => {
    const draws: number[][] = [];
    const cropper = new CanvasReceiptCropper({
      createBitmap: async () => ({ width: 2592, height: 1944, close: () => {} }),
      createCanvas: () => ({
        width: 0,
        height: 0,
        getContext: () => ({
          drawImage: (_image: unknown, ...args: number[]) => draws.push(args),
          getImageData: () => ({ data: new Uint8ClampedArray() }),
          createImageData: () => ({ data: new Uint8ClampedArray() }),
          putImageData: () => {},
        }),
        toBlob: async () => new Blob(["x"]),
      }),
    });
    const result = await cropper.crop({ bytes: new Uint8Array(1), mimeType: "image/jpeg" }, box, "image/png");
    expect([result.width, result.height, result.mimeType]).toEqual([2073, 1555, "image/png"]);
    expect(draws).toEqual([[259, 194, 2073, 1555, 0, 0, 2073, 1555]]);
  });

  it.each([
    ["a crop", (cropper: CanvasReceiptCropper, frame: EncodedFrame) => cropper.crop(frame, box), 1],
    ["a rectification", (cropper: CanvasReceiptCropper, frame: EncodedFrame) =>
      cropper.cropPerspective(frame, { ...box, corners: [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }] }), 2],
  ])("%s reads and encodes canvases kept in memory", async (_name, cut, canvases) => {
    const fakes = fake_canvas_options();
    const contexts: unknown[][] = [];
    const createCanvas = () => {
      const canvas = fakes.createCanvas();
      const getContext = canvas.getContext.bind(canvas);
      canvas.getContext = (...args: unknown[]) => (contexts.push(args), getContext());
      return canvas;
    };
    await cut(new CanvasReceiptCropper({ ...fakes, createCanvas }), frame_of(coordinate_raster(30, 20)));
    expect(contexts).toEqual(Array.from({ length: canvases }, () => ["2d", { willReadFrequently: true }]));
  });

  it.each([
    ["no canvas maker", { createCanvas: undefined }, "Canvas unavailable"],
    ["no 2D context", { createCanvas: () => Object.assign(new FakeCanvas(), { contextless: true }) }, "Canvas unavailable"],
    ["no blob", { encoder: async () => null }, "Encode failed"],
    ["decoder failure", { createBitmap: async () => Promise.reject(new Error("bad image")) }, "bad image"],
  ])("fails on %s and still closes what it decoded", async (_name, override, message) => {
    const fakes = fake_canvas_options();
    const cropper = new CanvasReceiptCropper({ ...fakes, ...override });
    await expect(cropper.crop(frame_of(coordinate_raster(20, 20)), box)).rejects.toThrow(message);
    expect(fakes.bitmaps.every((bitmap) => bitmap.closed)).toBe(true);
  });

  it("rectifies through the injected transform when corners are given", async () => {
    const transform = vi.fn(async (request: { width: number; height: number }) => ({
      width: 2,
      height: 1,
      pixels: new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 255]),
    }));
    const cropper = new CanvasReceiptCropper({ ...fake_canvas_options(), transformPerspective: transform });
    const corners = [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }];
    const result = await cropper.cropPerspective(frame_of(coordinate_raster(30, 20)), { ...box, corners });
    expect(transform).toHaveBeenCalledWith(expect.objectContaining({ width: 30, height: 20, corners }));
    expect(decode_raster(result.bytes).pixels).toEqual(new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 255]));
  });
});

describe("ReceiptCropper", () => {
  const corners = [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.15 }, { x: 0.85, y: 0.9 }, { x: 0.1, y: 0.85 }];
  function recording_decoder() {
    const calls: string[] = [];
    const result: CropResult = { bytes: new Uint8Array(), width: 1, height: 1, mimeType: "image/jpeg" };
    const decoder: FrameCropper = {
      crop: async (_f, g, type) => (calls.push(`crop ${g.bounds.x} ${type}`), result),
      cropPerspective: async (_f, g, type) => (calls.push(`perspective ${g.corners!.length} ${type}`), result),
    };
    return { decoder, calls };
  }
  const frame: EncodedFrame = { bytes: new Uint8Array(1), mimeType: "image/jpeg" };

  it.each([
    [true, { ...box, corners }, "crop 0.1 undefined"],
    [false, { ...box, corners }, "perspective 4 undefined"],
    [false, box, "crop 0.1 undefined"],
    [true, { ...box, bounds: { x: -0.1, y: 0.1, width: 0.5, height: 0.5 } }, "crop 0 undefined"],
  ])("enforceRectangularCrop %s chooses the crop", async (enforce, geometry, call) => {
    const { decoder, calls } = recording_decoder();
    await new ReceiptCropper(decoder, { enforceRectangularCrop: enforce }).crop(frame, geometry);
    expect(calls).toEqual([call]);
  });

  it("passes the type only when given and refuses bad geometry before decoding", async () => {
    const { decoder, calls } = recording_decoder();
    const cropper = new ReceiptCropper(decoder, { enforceRectangularCrop: true });
    await cropper.crop(frame, box, "image/png");
    await expect(cropper.crop(frame, { ...box, bounds: { x: 1.2, y: 0, width: 0.5, height: 0.5 } })).rejects.toThrow("Invalid receipt geometry");
    expect(calls).toEqual(["crop 0.1 image/png"]);
  });
});

describe("SerialReceiptCropper", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function gated_cropper() {
    const gates: Array<() => void> = [];
    const options = fake_canvas_options();
    const cropper = new SerialReceiptCropper({
      ...options,
      clock: system_clock,
      createBitmap: async (bytes) => {
        await new Promise<void>((resolve) => gates.push(resolve));
        return options.createBitmap(bytes);
      },
    });
    return { cropper, gates };
  }

  it("runs one crop at a time, keeps one waiting and refuses a third", async () => {
    const { cropper, gates } = gated_cropper();
    const frame = frame_of(coordinate_raster(40, 30));
    const first = cropper.crop(frame, box);
    const second = cropper.crop(frame, box);
    await expect(cropper.crop(frame, box)).rejects.toThrow("影像仍在處理中，請稍後再試");
    await vi.advanceTimersByTimeAsync(0);
    expect(gates).toHaveLength(1);
    gates[0]!();
    expect((await first).width).toBe(32);
    await vi.advanceTimersByTimeAsync(0);
    expect(gates).toHaveLength(2);
    gates[1]!();
    expect((await second).height).toBe(24);
  });

  it("crops the frame as submitted even when the caller changes it afterwards", async () => {
    const { cropper, gates } = gated_cropper();
    const frame = frame_of(coordinate_raster(40, 30));
    const geometry: Geometry = { bounds: { x: 0, y: 0, width: 0.5, height: 0.5 }, confidence: 1 };
    const result = cropper.crop(frame, geometry);
    frame.bytes.fill(0);
    geometry.bounds.width = 1;
    await vi.advanceTimersByTimeAsync(0);
    gates[0]!();
    const cropped = decode_raster((await result).bytes);
    expect([cropped.width, colour_at(cropped, 19, 14)]).toEqual([20, [19, 14]]);
  });

  it("dispose cancels the waiting crop, fails the running one at its next check and refuses new ones", async () => {
    const { cropper, gates } = gated_cropper();
    const frame = frame_of(coordinate_raster(40, 30));
    const running = cropper.crop(frame, box);
    const waiting = cropper.crop(frame, box);
    await vi.advanceTimersByTimeAsync(0);
    const disposal = cropper.dispose();
    expect(cropper.dispose()).toBe(disposal);
    await expect(waiting).rejects.toThrow("影像處理已取消");
    await expect(cropper.crop(frame, box)).rejects.toThrow("影像處理已取消");
    gates[0]!();
    await expect(running).rejects.toThrow("影像處理已取消");
    await expect(disposal).resolves.toBeUndefined();
  });

  it("uses the worker for perspective crops and reports its diagnostics", async () => {
    const factory = fake_worker_factory("real");
    const diagnostics: string[] = [];
    const cropper = new SerialReceiptCropper({
      ...fake_canvas_options(),
      clock: system_clock,
      useWorker: true,
      createWorker: factory.create,
      onWorkerDiagnostic: (d) => diagnostics.push(d),
    });
    const corners = [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }];
    const result = await cropper.cropPerspective(frame_of(coordinate_raster(50, 40)), { ...box, corners });
    expect([result.width, result.height]).toEqual([40, 32]);
    expect(diagnostics).toEqual(["worker_start"]);
    await cropper.dispose();
    expect(factory.workers[0]!.terminated).toBe(true);
  });
});

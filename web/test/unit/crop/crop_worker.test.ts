import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CropWorkerClient } from "../../../src/crop/crop_worker_client";
import { handle_crop_worker_message } from "../../../src/crop/crop_worker_handler";
import { warp_perspective } from "../../../src/crop/warp";
import { coordinate_raster, same_bytes } from "../../support/raster";
import { fake_worker_factory, type FakeWorkerBehaviour } from "../../support/fake_crop_worker";
import { system_clock } from "../../../src/platform/clock";

const source = coordinate_raster(120, 90);
const corners = [{ x: 0.1, y: 0.05 }, { x: 0.9, y: 0.1 }, { x: 0.85, y: 0.95 }, { x: 0.05, y: 0.9 }];
const request = () => ({ width: 120, height: 90, pixels: source.pixels.slice(), corners });
const expected = warp_perspective(request());

describe("crop worker message handler", () => {
  it("answers a transform with the warped pixels", () => {
    const pixels = source.pixels.slice().buffer;
    const reply = handle_crop_worker_message({ type: "transform", requestId: 3, generation: 1, width: 120, height: 90, pixels, corners });
    expect(reply).toMatchObject({ type: "result", requestId: 3, generation: 1, width: expected.width, height: expected.height });
    expect(same_bytes(new Uint8ClampedArray((reply as { pixels: ArrayBuffer }).pixels), expected.pixels)).toBe(true);
  });

  it.each([
    ["not an object", 7],
    ["another type", { type: "ping", requestId: 1, generation: 1 }],
    ["request id zero", { type: "transform", requestId: 0, generation: 1 }],
    ["fractional generation", { type: "transform", requestId: 1, generation: 1.5 }],
  ])("ignores %s", (_name, message) => {
    expect(handle_crop_worker_message(message)).toBeNull();
  });

  it.each([
    ["pixels not a buffer", { pixels: [1, 2, 3], corners }],
    ["pixels of the wrong length", { pixels: new ArrayBuffer(12), corners }],
    ["crossing corners", { pixels: source.pixels.slice().buffer, corners: [corners[0], corners[2], corners[1], corners[3]] }],
  ])("reports CROP_FAILED for %s", (_name, part) => {
    const reply = handle_crop_worker_message({ type: "transform", requestId: 2, generation: 5, width: 120, height: 90, ...part });
    expect(reply).toEqual({ type: "error", requestId: 2, generation: 5, code: "CROP_FAILED" });
  });
});

describe("CropWorkerClient", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function client_with(behaviour: FakeWorkerBehaviour) {
    const factory = fake_worker_factory(behaviour);
    const diagnostics: string[] = [];
    const client = new CropWorkerClient({ createWorker: factory.create, clock: system_clock, onDiagnostic: (d) => diagnostics.push(d) });
    return { client, factory, diagnostics };
  }

  it("transforms in the worker, starting it once and transferring a copy of the pixels", async () => {
    const { client, factory, diagnostics } = client_with("real");
    const input = request();
    const first = await client.transform(input);
    const second = await client.transform(request());
    expect(same_bytes(first.pixels, expected.pixels)).toBe(true);
    expect(same_bytes(second.pixels, expected.pixels)).toBe(true);
    expect(factory.workers).toHaveLength(1);
    expect(diagnostics).toEqual(["worker_start"]);
    expect(input.pixels.length).toBe(120 * 90 * 4);
    const posted = factory.workers[0]!.posted as { requestId: number; generation: number }[];
    expect(posted.map((m) => m.requestId)).toEqual([1, 2]);
  });

  it.each<[FakeWorkerBehaviour, number]>([
    ["silent", 2000],
    ["wrong-protocol", 2000],
    ["hang", 30000],
  ])("a %s worker falls back after its time limit, and the next transform falls back at once", async (behaviour, limitMs) => {
    const { client, factory, diagnostics } = client_with(behaviour);
    const first = client.transform(request());
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(diagnostics).toEqual(["worker_start"]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(same_bytes((await first).pixels, expected.pixels)).toBe(true);
    expect(factory.workers[0]!.terminated).toBe(true);
    const second = client.transform(request());
    await vi.runAllTimersAsync();
    expect(same_bytes((await second).pixels, expected.pixels)).toBe(true);
    expect(factory.workers).toHaveLength(1);
    expect(diagnostics).toEqual(["worker_start", "cooperative_fallback", "cooperative_fallback"]);
  });

  it.each<FakeWorkerBehaviour>(["wrong-size", "throw-on-create", "error-event"])("a %s worker falls back at once", async (behaviour) => {
    const { client, diagnostics } = client_with(behaviour);
    const result = client.transform(request());
    await vi.runAllTimersAsync();
    expect(same_bytes((await result).pixels, expected.pixels)).toBe(true);
    expect(diagnostics).toEqual(["worker_start", "cooperative_fallback"]);
  });

  it("ignores replies to another request or generation", async () => {
    const { client, factory } = client_with("hang");
    const pending = client.transform(request());
    await vi.advanceTimersByTimeAsync(0);
    const worker = factory.workers[0]!;
    const bogus = new ArrayBuffer(expected.pixels.length);
    worker.send({ type: "result", requestId: 2, generation: 1, width: expected.width, height: expected.height, pixels: bogus });
    worker.send({ type: "result", requestId: 1, generation: 9, width: expected.width, height: expected.height, pixels: bogus });
    worker.send({ type: "result", requestId: 1, generation: 1, width: expected.width, height: expected.height, pixels: expected.pixels.slice().buffer });
    expect(same_bytes((await pending).pixels, expected.pixels)).toBe(true);
    expect(worker.terminated).toBe(false);
  });

  it("refuses a second transform while one runs, and everything once disposed", async () => {
    const { client } = client_with("hang");
    const first = client.transform(request());
    await expect(client.transform(request())).rejects.toThrow("Crop worker busy");
    client.dispose();
    await expect(first).rejects.toThrow("影像處理已取消");
    await expect(client.transform(request())).rejects.toThrow("影像處理已取消");
  });

  it("checks the request before starting the worker", async () => {
    const { client, factory } = client_with("real");
    await expect(client.transform({ ...request(), pixels: new Uint8Array(3) })).rejects.toThrow("Invalid receipt pixels");
    await expect(client.transform({ ...request(), corners: corners.slice(0, 3) })).rejects.toThrow("Invalid receipt geometry");
    expect(factory.workers).toHaveLength(0);
  });
});

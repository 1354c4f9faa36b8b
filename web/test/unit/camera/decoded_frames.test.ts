import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sample_decoded_frame, write_decoded_frame_rgba, type DecodedFrame, type VideoFrameReader } from "../../../src/camera/decoded_frame";
import { FrameCapture } from "../../../src/camera/frame_capture";
import { FrameSampler } from "../../../src/camera/frame_sampler";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { to_luma_chroma } from "../../../src/camera/luma_chroma";
import { video_frame_reader, type VideoFrameConstructor } from "../../../src/camera/video_frame_reader";
import { system_clock } from "../../../src/platform/clock";
import { SamplerCanvas } from "../../support/fake_media";
import { FakeVideoFrame, type FakeFrameSpec, type Picture, type Rgb } from "../../support/fake_video_frame";

const CLOTH: Rgb = [200, 40, 50];
const PAPER: Rgb = [235, 232, 220];
/** Cloth on the left half, paper on the right. */
const halves = (width: number): Picture => (x) => (x < width / 2 ? CLOTH : PAPER);

function reader_of(frames: FakeVideoFrame[]): VideoFrameReader {
  const Constructor = function (this: unknown, source: unknown) {
    const frame = (source as { next: () => FakeVideoFrame }).next();
    frames.push(frame);
    return frame;
  } as unknown as VideoFrameConstructor;
  return video_frame_reader(Constructor);
}

async function read(spec: FakeFrameSpec): Promise<{ decoded: DecodedFrame | null; frame: FakeVideoFrame }> {
  const frames: FakeVideoFrame[] = [];
  const decoded = await reader_of(frames)({ next: () => new FakeVideoFrame(spec) });
  return { decoded, frame: frames[0]! };
}

function expected(rgb: Rgb): [number, number, number] {
  const { grayscale, chroma } = to_luma_chroma([...rgb, 255], 1, 1);
  return [grayscale[0]!, chroma[0]!, chroma[1]!];
}

describe("decoded frames to the detectors' sample", () => {
  it.each([
    ["I420", 64, 48, 16, 12, undefined, undefined],
    ["NV12", 64, 48, 16, 12, undefined, undefined],
    ["I420 of odd size", 63, 47, 20, 15, undefined, undefined],
    ["NV12 of odd size, not scaled", 35, 21, 35, 21, undefined, undefined],
    ["I420 inside a larger coded frame", 40, 30, 20, 15, { x: 3, y: 2 }, undefined],
    ["NV12 inside a larger coded frame", 42, 30, 14, 10, { x: 1, y: 1 }, undefined],
    ["I420, BT.709 full range", 64, 48, 16, 12, undefined, { matrix: "bt709", fullRange: true }],
    ["RGBA", 40, 30, 10, 8, undefined, undefined],
    ["BGRX inside a larger coded frame", 40, 30, 10, 8, { x: 2, y: 1 }, undefined],
  ])("%s (%d × %d to %d × %d) keeps each side's colour and nothing of the hidden margin", async (name, width, height, sw, sh, margin, colorSpace) => {
    const format = name.split(/[ ,]/)[0]!;
    const { decoded, frame } = await read({ format, width, height, picture: halves(width), margin, colorSpace });
    expect(frame.closed).toBe(true);
    expect(decoded).toMatchObject({ format, width, height });
    const { grayscale, chroma } = sample_decoded_frame(decoded!, sw, sh);
    expect(grayscale).toHaveLength(sw * sh);
    expect(chroma).toHaveLength(sw * sh * 2);
    const boundary = sw / 2;
    for (let y = 0; y < sh; y++) for (let x = 0; x < sw; x++) {
      if (Math.abs(x + 0.5 - boundary) < 1.5) continue;
      const want = expected(x < boundary ? CLOTH : PAPER);
      const got = [grayscale[y * sw + x]!, chroma[(y * sw + x) * 2]!, chroma[(y * sw + x) * 2 + 1]!];
      got.forEach((value, i) => expect(Math.abs(value - want[i]!), `${name} at ${x},${y} plane ${i}`).toBeLessThanOrEqual(2));
    }
  });

  it("averages the pixels a sample covers, so fine print reads as grey rather than aliasing", async () => {
    const stripes: Picture = (x) => (x % 2 === 0 ? [0, 0, 0] : [254, 254, 254]);
    const { decoded } = await read({ format: "RGBA", width: 32, height: 8, picture: stripes });
    const { grayscale } = sample_decoded_frame(decoded!, 8, 2);
    expect([...grayscale]).toEqual(new Array(16).fill(127));
  });

  it.each([
    ["I420", { x: 1, y: 2 }],
    ["NV12", { x: 0, y: 0 }],
    ["BGRX", { x: 2, y: 1 }],
    ["RGBA", { x: 1, y: 1 }],
  ])("a %s frame becomes the full-size opaque still pixel by pixel", async (format, margin) => {
    const quadrants: Picture = (x, y) => (x < 10 ? (y < 6 ? CLOTH : PAPER) : y < 6 ? [30, 90, 160] : [20, 20, 20]);
    const { decoded } = await read({ format, width: 21, height: 13, picture: quadrants, margin });
    const rgba = new Uint8ClampedArray(21 * 13 * 4);
    write_decoded_frame_rgba(decoded!, rgba);
    for (let y = 0; y < 13; y++) for (let x = 0; x < 21; x++) {
      const want = quadrants(x, y);
      const at = (y * 21 + x) * 4;
      want.forEach((value, i) => expect(Math.abs(rgba[at + i]! - value), `${format} at ${x},${y}`).toBeLessThanOrEqual(3));
      expect(rgba[at + 3]).toBe(255);
    }
  });

  it.each([
    ["a format the sampler cannot read", (f: FakeVideoFrame) => Object.assign(f, { format: "I444" })],
    ["a copy that fails", (f: FakeVideoFrame) => Object.assign(f, { copyFails: true })],
    ["an empty visible rectangle", (f: FakeVideoFrame) => Object.assign(f, { visibleRect: { x: 0, y: 0, width: 0, height: 0 } })],
  ])("%s gives no frame, and the frame is closed", async (_name, spoil) => {
    const frames: FakeVideoFrame[] = [];
    const decoded = await reader_of(frames)({ next: () => spoil(new FakeVideoFrame({ format: "I420", width: 8, height: 8, picture: halves(8) })) });
    expect(decoded).toBeNull();
    expect(frames[0]!.closed).toBe(true);
  });

  it("a video with no frame to give (the constructor throws) gives no frame", async () => {
    const decoded = await reader_of([])({ next: () => { throw new Error("InvalidStateError"); } });
    expect(decoded).toBeNull();
  });
});

describe("sampling and stills from decoded frames when the video draws nothing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const paper_frame = (width: number, height: number) => new FakeVideoFrame({ format: "I420", width, height, picture: halves(width) });

  it("switches the run to decoded frames at the first frame that drew nothing, and tells it once", async () => {
    const canvas = Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] });
    const frames: FakeVideoFrame[] = [];
    const told: unknown[] = [];
    const firstDecoded: unknown[] = [];
    const sampler = new FrameSampler(() => canvas, system_clock, (size) => void told.push(size), reader_of(frames),
      (outcome) => void firstDecoded.push(outcome));
    const seen: FrameSample[] = [];
    sampler.onSample((s) => void seen.push(s));
    const video = { videoWidth: 64, videoHeight: 48, next: () => paper_frame(64, 48) };
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 16 });
    await vi.advanceTimersByTimeAsync(300);
    // At once, then every interval.
    expect(seen.map((s) => [s.width, s.height])).toEqual([[16, 12], [16, 12], [16, 12], [16, 12]]);
    // Within the limited range's rounding.
    expect(Math.abs(seen[0]!.grayscale[0]! - expected(CLOTH)[0])).toBeLessThanOrEqual(2);
    expect(Math.abs(seen[0]!.grayscale[15]! - expected(PAPER)[0])).toBeLessThanOrEqual(2);
    expect(told).toEqual([{ width: 64, height: 48 }]);
    expect(firstDecoded).toEqual([{ read: true, detail: "I420_64x48_smpte170m" }]);
    // The canvas is not tried again in this run; every frame read is closed.
    expect(canvas.draws).toBe(1);
    expect(frames.every((f) => f.closed)).toBe(true);
    // A new run tries the canvas first again.
    canvas.pixel = [90, 90, 90, 255];
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 16 });
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)!.grayscale[0]).toBe(90);
    expect(canvas.draws).toBe(2);
    sampler.stop();
  });

  it("tells once a run why no decoded frame could be read", async () => {
    const canvas = Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] });
    const firstDecoded: unknown[] = [];
    const frames: FakeVideoFrame[] = [];
    const sampler = new FrameSampler(() => canvas, system_clock, () => {}, reader_of(frames), (outcome) => void firstDecoded.push(outcome));
    const video = { videoWidth: 8, videoHeight: 8, next: () => Object.assign(paper_frame(8, 8), { format: "I444" }) };
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 8 });
    await vi.advanceTimersByTimeAsync(300);
    expect(firstDecoded).toEqual([{ read: false, detail: "format_I444_8x8" }]);
    expect(frames).toHaveLength(4);
    sampler.stop();
  });

  it("drops a tick without a decoded frame, and a frame that comes after the run stopped", async () => {
    const canvas = Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] });
    let answer: (frame: DecodedFrame | null) => void = () => {};
    const reader: VideoFrameReader = () => new Promise((resolve) => (answer = resolve));
    const sampler = new FrameSampler(() => canvas, system_clock, () => {}, reader);
    const seen: FrameSample[] = [];
    sampler.onSample((s) => void seen.push(s));
    sampler.start({ videoWidth: 64, videoHeight: 48 }, { sampleIntervalMs: 100, comparisonWidth: 16 });
    await vi.advanceTimersByTimeAsync(100);
    answer(null);
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toHaveLength(0);
    // The tick after a missing frame tries the canvas again.
    expect(canvas.draws).toBe(2);
    const { decoded } = await read({ format: "I420", width: 64, height: 48, picture: halves(64) });
    sampler.stop();
    answer(decoded);
    await vi.advanceTimersByTimeAsync(300);
    expect(seen).toHaveLength(0);
  });

  it("encodes the decoded frame as the still when the video draws nothing", async () => {
    const canvas = Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] });
    const put = canvas.puts;
    const frames: FakeVideoFrame[] = [];
    const capture = new FrameCapture(() => canvas, system_clock, reader_of(frames));
    const video = { readyState: 4, videoWidth: 24, videoHeight: 12, next: () => paper_frame(24, 12) };
    const still = await capture.capture(video);
    expect(still).toMatchObject({ width: 24, height: 12, mimeType: "image/jpeg", bytes: new Uint8Array([1, 2, 3]) });
    expect(put).toHaveLength(1);
    expect([...put[0]!.subarray(0, 4)].map((v, i) => Math.abs(v - [...CLOTH, 255][i]!) <= 3)).toEqual([true, true, true, true]);
    expect(frames[0]!.closed).toBe(true);
    // Without a decoded frame the capture is refused as before, never a blank photo.
    const refusing = new FrameCapture(() => canvas, system_clock, async () => null);
    await expect(refusing.capture(video)).rejects.toMatchObject({ message: "攝影機未提供更新影格，請重試拍照" });
  });
});

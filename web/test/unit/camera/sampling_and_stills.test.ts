import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameCapture, is_nothing_drawn_error } from "../../../src/camera/frame_capture";
import { FrameSampler, sample_size } from "../../../src/camera/frame_sampler";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { wait_for_fresh_frame } from "../../../src/camera/fresh_frame";
import { to_luma_chroma } from "../../../src/camera/luma_chroma";
import type { PreviewVideo } from "../../../src/camera/preview_video";
import { PreviewAttacher } from "../../../src/camera/preview_attacher";
import { capture_still_frame, same_aspect_ratio, type StillDiagnostic } from "../../../src/camera/still_capture";
import { FakeTrack, SamplerCanvas } from "../../support/fake_media";
import { system_clock } from "../../../src/platform/clock";

describe("to_luma_chroma", () => {
  it.each([
    [[255, 255, 255], 255, 128, 128],
    [[0, 0, 0], 0, 128, 128],
    [[255, 0, 0], 76, 85, 255],
    [[0, 255, 0], 150, 44, 21],
    [[0, 0, 255], 29, 255, 107],
    [[128, 64, 32], 79, 101, 163],
  ])("RGB %j gives Y %d, Cb %d, Cr %d", (rgb, y, cb, cr) => {
    const { grayscale, chroma } = to_luma_chroma([...rgb, 7], 1, 1);
    expect([grayscale[0], chroma[0], chroma[1]]).toEqual([y, cb, cr]);
  });

  it("ignores alpha and lays planes out row-major", () => {
    const { grayscale, chroma } = to_luma_chroma([0, 0, 0, 0, 255, 255, 255, 0], 2, 1);
    expect(Array.from(grayscale)).toEqual([0, 255]);
    expect(chroma).toHaveLength(4);
  });
});

describe("FrameSampler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [1920, 1080, 320, 320, 180],
    [2592, 1944, 80, 80, 60],
    [640, 480, 320, 320, 240],
    [10000, 1, 320, 320, 1],
  ])("a %d × %d video sampled at width %d gives %d × %d", (vw, vh, cw, w, h) => {
    expect(sample_size(vw, vh, cw)).toEqual({ width: w, height: h });
  });

  it("samples at once and then on its timer, reuses its canvas and gives every listener the sample", async () => {
    const canvases: SamplerCanvas[] = [];
    const startedAt = Date.now();
    const sampler = new FrameSampler(() => { const c = new SamplerCanvas(); canvases.push(c); return c; },
      { ...system_clock, monotonic: () => Date.now() - startedAt });
    const seen: FrameSample[] = [];
    const unsubscribe = sampler.onSample((s) => void seen.push(s));
    sampler.onSample(() => { throw new Error("listener bug"); });
    sampler.start({ videoWidth: 1920, videoHeight: 1080 }, { sampleIntervalMs: 100, comparisonWidth: 320 });
    expect(sampler.isRunning()).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(seen.map((s) => [s.width, s.height, s.timestampMs])).toEqual([[320, 180, 0], [320, 180, 100], [320, 180, 200], [320, 180, 300]]);
    expect(seen[0]!.grayscale).toHaveLength(320 * 180);
    expect(seen[0]!.chroma).toHaveLength(2 * 320 * 180);
    expect(canvases).toHaveLength(1);
    unsubscribe();
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toHaveLength(4);
    sampler.stop();
    expect(sampler.isRunning()).toBe(false);
  });

  it("drops a sample the video drew nothing into, tells it once a run, and samples again once frames draw", async () => {
    const canvas = new SamplerCanvas();
    canvas.pixel = [0, 0, 0, 0];
    const told: Array<{ width: number; height: number }> = [];
    const sampler = new FrameSampler(() => canvas, system_clock, (size) => void told.push(size));
    const seen: FrameSample[] = [];
    sampler.onSample((s) => void seen.push(s));
    const video = { videoWidth: 2592, videoHeight: 1944 };
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 320 });
    await vi.advanceTimersByTimeAsync(300);
    expect(seen).toHaveLength(0);
    expect(told).toEqual([{ width: 2592, height: 1944 }]);
    canvas.pixel = [90, 90, 90, 255];
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toHaveLength(1);
    // A new run may meet the same fault again and says so again.
    canvas.pixel = [0, 0, 0, 0];
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 320 });
    await vi.advanceTimersByTimeAsync(200);
    expect(told).toHaveLength(2);
    sampler.stop();
  });

  // The detectors count samples: a tick that falls inside slow work is taken when the work ends,
  // never closer than one interval to the previous sample, and the timer goes on from there.
  it.each([
    ["work well inside the interval", 50, 6, 200],
    ["work a little longer than the interval", 250, 4, 250],
    ["work over two intervals", 450, 3, 450],
  ])("keeps its period with %s (%d ms)", async (_name, workMs, count, gap) => {
    const clock = { ...system_clock, monotonic: () => Date.now() };
    const sampler = new FrameSampler(() => new SamplerCanvas(), clock);
    const seen: number[] = [];
    sampler.onSample((s) => {
      seen.push(s.timestampMs);
      return new Promise<void>((resolve) => setTimeout(resolve, workMs));
    });
    sampler.start({ videoWidth: 640, videoHeight: 480 }, { sampleIntervalMs: 200, comparisonWidth: 80 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toHaveLength(count);
    // The fake timers run a zero-delay timeout 1 ms later.
    for (let i = 1; i < seen.length; i++) {
      expect(seen[i]! - seen[i - 1]!).toBeGreaterThanOrEqual(gap);
      expect(seen[i]! - seen[i - 1]!).toBeLessThanOrEqual(gap + 1);
    }
    expect(sampler.isRunning()).toBe(true);
    sampler.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toHaveLength(count);
  });

  // A run changes its period without starting over: the next sample comes one new interval after
  // the last one, even when the change is asked from inside a sample's work.
  it("retimes a running run from its last sample", async () => {
    const startedAt = Date.now();
    const sampler = new FrameSampler(() => new SamplerCanvas(), { ...system_clock, monotonic: () => Date.now() - startedAt });
    const seen: number[] = [];
    sampler.onSample((s) => {
      seen.push(s.timestampMs);
      if (s.timestampMs === 200) sampler.retime(100);
      if (s.timestampMs === 400) sampler.retime(200);
      return new Promise<void>((resolve) => setTimeout(resolve, 30));
    });
    sampler.retime(50);
    sampler.start({ videoWidth: 640, videoHeight: 480 }, { sampleIntervalMs: 200, comparisonWidth: 80 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual([0, 200, 300, 400, 600, 800, 1000]);
    sampler.stop();
    sampler.retime(100);
    expect(sampler.isRunning()).toBe(false);
  });

  it("a run started while an old sample's work is busy keeps its own timer", async () => {
    const clock = { ...system_clock, monotonic: () => Date.now() };
    const sampler = new FrameSampler(() => new SamplerCanvas(), clock);
    const startedAt = Date.now();
    const seen: number[] = [];
    const releases: Array<() => void> = [];
    sampler.onSample((s) => {
      seen.push(s.timestampMs - startedAt);
      if (seen.length === 1) return new Promise<void>((resolve) => releases.push(resolve));
      return undefined;
    });
    const video = { videoWidth: 640, videoHeight: 480 };
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 80 });
    await vi.advanceTimersByTimeAsync(250);
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 80 });
    await vi.advanceTimersByTimeAsync(150);
    releases[0]!();
    await vi.advanceTimersByTimeAsync(200);
    // The old sample's end neither restarts nor doubles the new run's timer.
    expect(seen).toEqual([0, 450, 550]);
    sampler.stop();
  });

  it("gives no samples for a video of size 0 and drops ticks while listeners are busy", async () => {
    const video = { videoWidth: 0, videoHeight: 0 };
    const sampler = new FrameSampler(() => new SamplerCanvas(), system_clock);
    let release!: () => void;
    let calls = 0;
    sampler.onSample(() => { calls += 1; return new Promise<void>((r) => (release = r)); });
    sampler.start(video, { sampleIntervalMs: 100, comparisonWidth: 80 });
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toBe(0);
    Object.assign(video, { videoWidth: 640, videoHeight: 480 });
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toBe(2);
  });
});

function fake_video(width: number, height: number): PreviewVideo & { listeners: Map<string, Set<() => void>>; fire(type: string): void } {
  const listeners = new Map<string, Set<() => void>>();
  return {
    muted: false, playsInline: false, autoplay: false, srcObject: null,
    readyState: 4, videoWidth: width, videoHeight: height, currentTime: 0,
    style: { transform: "" },
    listeners,
    addEventListener: (type: string, l: () => void) => void (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(l),
    removeEventListener: (type: string, l: () => void) => void listeners.get(type)?.delete(l),
    fire(type: string) { for (const l of [...(listeners.get(type) ?? [])]) l(); },
  };
}

describe("FrameCapture and PreviewAttacher", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("encodes the frame at its intrinsic size with the default type and quality", async () => {
    const canvas = new SamplerCanvas();
    const toBlob = vi.spyOn(canvas, "toBlob");
    const getContext = vi.spyOn(canvas, "getContext");
    const capture = new FrameCapture(() => canvas, { ...system_clock, now: () => Date.parse("2026-12-14T00:00:00.000Z") });
    const frame = await capture.capture(fake_video(2592, 1944));
    // Probed and encoded right after the draw: a canvas kept in memory is read without a copy back from the GPU.
    expect(getContext.mock.calls).toEqual([["2d", { willReadFrequently: true }]]);
    expect(frame).toEqual({ bytes: new Uint8Array([1, 2, 3]), width: 2592, height: 1944, mimeType: "image/jpeg", capturedAt: "2026-12-14T00:00:00.000Z" });
    expect(toBlob).toHaveBeenCalledWith("image/jpeg", 0.92);
    await expect(capture.capture({ readyState: 1, videoWidth: 10, videoHeight: 10 })).rejects.toMatchObject({ code: "INVALID_ARGUMENT", message: "影片尚未就緒，無法拍照" });
  });

  it("fails an encoding that takes 15 s or gives no blob", async () => {
    const hanging = Object.assign(new SamplerCanvas(), { toBlob: () => new Promise<Blob>(() => {}) });
    const pending = new FrameCapture(() => hanging, system_clock).capture(fake_video(10, 10));
    const failed = expect(pending).rejects.toMatchObject({ code: "CAMERA_TIMEOUT", message: "拍照影像編碼逾時" });
    await vi.advanceTimersByTimeAsync(15_000);
    await failed;
    const empty = Object.assign(new SamplerCanvas(), { toBlob: async () => null });
    await expect(new FrameCapture(() => empty, system_clock).capture(fake_video(10, 10))).rejects.toMatchObject({ message: "影像編碼失敗" });
  });

  it.each([
    ["a covered lens (opaque black)", [0, 0, 0, 255], null],
    ["a frame the platform painted nothing of (transparent)", [0, 0, 0, 0], "攝影機未提供更新影格，請重試拍照"],
  ])("%s", async (_name, pixel, refusal) => {
    const canvas = Object.assign(new SamplerCanvas(), { pixel });
    const capturing = new FrameCapture(() => canvas, system_clock).capture(fake_video(1280, 960));
    if (refusal === null) {
      await expect(capturing).resolves.toMatchObject({ width: 1280, height: 960 });
      return;
    }
    const error = await capturing.catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "CAMERA_CONSTRAINT_FAILED", message: refusal });
    expect(is_nothing_drawn_error(error)).toBe(true);
  });

  it("attaches and waits for metadata, an emptied element or 10 s, cleaning up each time", async () => {
    const attacher = new PreviewAttacher(system_clock);
    const stream = { getTracks: () => [] };
    const ready = fake_video(640, 480);
    await attacher.attach(ready, stream);
    expect([ready.muted, ready.playsInline, ready.autoplay, ready.srcObject]).toEqual([true, true, true, stream]);

    for (const [event, outcome] of [["loadedmetadata", undefined], ["emptied", "CAMERA_DISCONNECTED"], [null, "CAMERA_TIMEOUT"]] as const) {
      const video = Object.assign(fake_video(0, 0), { readyState: 0 });
      const attaching = attacher.attach(video, stream);
      const settled = outcome === undefined ? expect(attaching).resolves.toBeUndefined() : expect(attaching).rejects.toMatchObject({ code: outcome });
      if (event !== null) video.fire(event);
      else await vi.advanceTimersByTimeAsync(10_000);
      await settled;
      expect([...video.listeners.values()].every((set) => set.size === 0)).toBe(true);
    }
    attacher.setMirrored(ready, true);
    expect(ready.style.transform).toBe("scaleX(-1)");
    expect(attacher.getIntrinsicSize(fake_video(0, 0))).toEqual({ width: 0, height: 0 });
  });
});

describe("capture_still_frame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function still_setup(track: FakeTrack) {
    const diagnostics: StillDiagnostic[] = [];
    const waits: Array<{ width: number; height: number } | null> = [];
    const capture = vi.fn(async () => ({ bytes: new Uint8Array(1), width: track.settings.width!, height: track.settings.height!, mimeType: "image/jpeg", capturedAt: "" }));
    const waitForFrame = async (expected: { width: number; height: number } | null) => {
      waits.push(expected);
      return { width: track.settings.width!, height: track.settings.height! };
    };
    return { diagnostics, waits, capture, options: { clock: system_clock, waitForFrame, onDiagnostic: (d: StillDiagnostic) => void diagnostics.push(d), sourceResolution: { width: 640, height: 480 } } };
  }

  it("raises the track to the target for one frame and restores the preview size", async () => {
    const track = new FakeTrack("usb", 640, 480);
    const { capture, options, waits, diagnostics } = still_setup(track);
    const frame = await capture_still_frame(track, capture, undefined, options);
    expect([frame.width, frame.height]).toEqual([2592, 1944]);
    expect(track.applied).toEqual([{ width: 2592, height: 1944 }, { width: 640, height: 480 }]);
    expect(waits).toEqual([{ width: 2592, height: 1944 }, { width: 640, height: 480 }]);
    expect(diagnostics).toEqual([]);
    expect(track.settings).toMatchObject({ width: 640, height: 480 });
  });

  it("a 1920 × 1080 maximum under a 640 × 480 preview is taken at 640 × 480 with a fallback notice", async () => {
    const track = new FakeTrack("usb", 640, 480, { width: 1920, height: 1080 });
    const { capture, options, diagnostics } = still_setup(track);
    const frame = await capture_still_frame(track, capture, undefined, options);
    expect([frame.width, frame.height]).toEqual([640, 480]);
    expect(track.applied).toEqual([]);
    expect(diagnostics).toEqual([{ kind: "resolution-fallback", requested: { width: 1920, height: 1080 }, actual: { width: 640, height: 480 } }]);
  });

  it("a refused size is ignored and the still taken at the current size", async () => {
    const track = new FakeTrack("usb", 640, 480);
    track.applyBehaviour = "refuse";
    const { capture, options, diagnostics } = still_setup(track);
    const frame = await capture_still_frame(track, capture, undefined, options);
    expect(frame.width).toBe(640);
    expect(diagnostics.map((d) => d.kind)).toEqual(["resolution-fallback"]);
  });

  it("a size change that hangs for 10 s stops the track and fails", async () => {
    const track = new FakeTrack("usb", 640, 480);
    track.applyBehaviour = "hang";
    const { capture, options } = still_setup(track);
    const still = capture_still_frame(track, capture, undefined, options);
    const failed = expect(still).rejects.toMatchObject({ code: "CAMERA_TIMEOUT", message: "攝影機解析度切換逾時" });
    await vi.advanceTimersByTimeAsync(10_000);
    await failed;
    expect(track.readyState).toBe("ended");
    expect(capture).not.toHaveBeenCalled();
  });

  it("a failed restore is only reported", async () => {
    const track = new FakeTrack("usb", 640, 480);
    track.supported = (w) => w !== 640;
    const { capture, options, diagnostics } = still_setup(track);
    const frame = await capture_still_frame(track, capture, undefined, options);
    expect(frame.width).toBe(2592);
    expect(diagnostics).toEqual([{ kind: "preview-restore-failed" }]);
  });

  it.each([
    ["a track that ends during the capture", (track: FakeTrack) => track.stop(), "CAMERA_DISCONNECTED", "攝影機連線已變更，請重新拍照"],
    ["a frame of another size than waited for", (track: FakeTrack) => (track.settings.width = 1000), "CAMERA_CONSTRAINT_FAILED", "攝影機尺寸在拍照時變更，請重試拍照"],
  ])("%s fails the still", async (_name, during, code, message) => {
    const track = new FakeTrack("usb", 640, 480);
    const { options } = still_setup(track);
    const capture = async () => {
      during(track);
      return { bytes: new Uint8Array(1), width: track.settings.width!, height: track.settings.height!, mimeType: "image/jpeg", capturedAt: "" };
    };
    await expect(capture_still_frame(track, capture, undefined, options)).rejects.toMatchObject({ code, message });
  });

  it.each([
    ["two frames that drew nothing are skipped for the third", 2, null],
    ["three frames that drew nothing fail the still", 3, "攝影機未提供更新影格，請重試拍照"],
  ])("%s", async (_name, blanks, refusal) => {
    const track = new FakeTrack("usb", 640, 480, null);
    const { options, waits } = still_setup(track);
    const nothing = new FrameCapture(() => Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] }), system_clock);
    let calls = 0;
    const capture = async () => {
      calls += 1;
      if (calls <= blanks) return nothing.capture(fake_video(640, 480));
      return { bytes: new Uint8Array(1), width: 640, height: 480, mimeType: "image/jpeg", capturedAt: "" };
    };
    const still = capture_still_frame(track, capture, undefined, options);
    if (refusal === null) await expect(still).resolves.toMatchObject({ width: 640, height: 480 });
    else await expect(still).rejects.toMatchObject({ code: "CAMERA_CONSTRAINT_FAILED", message: refusal });
    expect(calls).toBe(Math.min(blanks + 1, 3));
    // No resolution was changed: the first try takes the frame on show, each retry a fresh one.
    expect(waits).toHaveLength(calls - 1);
  });

  it.each([
    ["a camera that cannot be raised", null],
    ["a camera already at its largest size", { width: 640, height: 480 }],
  ])("without a change of resolution (%s) the frame on show is taken at once, without a wait", async (_name, max) => {
    const track = new FakeTrack("usb", 640, 480, max);
    const { options, waits } = still_setup(track);
    let waitsBeforeCapture = -1;
    const capture = vi.fn(async () => {
      waitsBeforeCapture = waits.length;
      return { bytes: new Uint8Array(1), width: 640, height: 480, mimeType: "image/jpeg", capturedAt: "" };
    });
    await expect(capture_still_frame(track, capture, undefined, options)).resolves.toMatchObject({ width: 640 });
    expect(capture).toHaveBeenCalledOnce();
    expect(waitsBeforeCapture).toBe(0);
  });

  it("a capture failure other than an empty frame is not retried", async () => {
    const track = new FakeTrack("usb", 640, 480, null);
    const { options } = still_setup(track);
    const capture = vi.fn(async () => Promise.reject({ code: "UNKNOWN", message: "影像編碼失敗" }));
    await expect(capture_still_frame(track, capture, undefined, options)).rejects.toMatchObject({ message: "影像編碼失敗" });
    expect(capture).toHaveBeenCalledTimes(1);
  });

  it("a waited frame of another aspect ratio fails before capturing", async () => {
    const track = new FakeTrack("usb", 640, 480);
    const capture = vi.fn();
    const options = { clock: system_clock, sourceResolution: { width: 640, height: 480 }, waitForFrame: async () => ({ width: 1280, height: 720 }) };
    await expect(capture_still_frame(track, capture, undefined, options)).rejects.toMatchObject({ message: "攝影機畫面比例已變更，請重新框選後再拍照" });
    expect(capture).not.toHaveBeenCalled();
  });

  it("compares aspect ratios within 1 % of the reference", () => {
    expect(same_aspect_ratio({ width: 2592, height: 1944 }, { width: 640, height: 480 })).toBe(true);
    expect(same_aspect_ratio({ width: 1920, height: 1080 }, { width: 640, height: 480 })).toBe(false);
    expect(same_aspect_ratio({ width: 0, height: 1 }, { width: 640, height: 480 })).toBe(false);
  });
});

describe("wait_for_fresh_frame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const animationFrames = { request: (cb: () => void) => setTimeout(cb, 16), cancel: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  const platform = { clock: system_clock, animationFrames };

  it("with frame callbacks resolves at the first presented frame of the expected size", async () => {
    const video = fake_video(640, 480);
    const callbacks: Array<() => void> = [];
    video.requestVideoFrameCallback = (cb) => callbacks.push(cb);
    const waiting = wait_for_fresh_frame(video, { expected: { width: 2592, height: 1944 } }, platform);
    callbacks.shift()!();
    Object.assign(video, { videoWidth: 2592, videoHeight: 1944 });
    callbacks.shift()!();
    await expect(waiting).resolves.toEqual({ width: 2592, height: 1944 });
  });

  it("polling resolves only after a change was seen on an earlier poll", async () => {
    const video = fake_video(640, 480);
    const waiting = wait_for_fresh_frame(video, {}, platform);
    let done = false;
    void waiting.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(done).toBe(false);
    Object.assign(video, { currentTime: 1 });
    await vi.advanceTimersByTimeAsync(40);
    await expect(waiting).resolves.toEqual({ width: 640, height: 480 });
  });

  it.each([
    ["the limit while current", null, "CAMERA_CONSTRAINT_FAILED", "攝影機未提供更新影格，請重試拍照"],
    ["an emptied element", "emptied", "CAMERA_DISCONNECTED", "攝影機連線已變更，請重新拍照"],
    ["an abort", "abort", "CAMERA_DISCONNECTED", "攝影機連線已變更，請重新拍照"],
  ])("fails on %s and removes its listeners", async (_name, event, code, message) => {
    const video = fake_video(640, 480);
    const controller = new AbortController();
    const waiting = wait_for_fresh_frame(video, { signal: controller.signal }, platform);
    const failed = expect(waiting).rejects.toMatchObject({ code, message });
    if (event === "abort") controller.abort();
    else if (event !== null) video.fire(event);
    await vi.advanceTimersByTimeAsync(2000);
    await failed;
    expect([...video.listeners.values()].every((set) => set.size === 0)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a throwing frame callback scheduler fails at once", async () => {
    const video = fake_video(640, 480);
    video.requestVideoFrameCallback = () => { throw new Error("no"); };
    await expect(wait_for_fresh_frame(video, {}, platform)).rejects.toMatchObject({ message: "無法等待攝影機影格，請重試拍照" });
  });
});

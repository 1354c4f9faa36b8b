import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppError } from "../../../src/bridge/app_error";
import {
  PUMP_STALE_AFTER_MS, STALE_AFTER_MS, STALLED_AFTER_MS, STALL_CHECK_MS, STALL_SKIP_S, open_test_video_playback,
  type TestVideoPlayback,
} from "../../../src/camera/test_video_playback";
import type { AnimationFrames } from "../../../src/camera/fresh_frame";
import { system_clock } from "../../../src/platform/clock";
import type { PaintableContext } from "../../../src/camera/decoded_frame_painter";
import { video_frame_reader, type VideoFrameConstructor } from "../../../src/camera/video_frame_reader";
import { FakeVideoDocument, type FakeCanvasContext, type FakeCanvasTrack } from "../../support/fake_test_video";
import { FakeVideoFrame } from "../../support/fake_video_frame";

const entry = { name: "receipt.webm", url: "http://asset.localhost/%2Fv%2Freceipt.webm" };

class QueuedAnimationFrames implements AnimationFrames {
  readonly queue = new Map<number, () => void>();
  private next = 0;
  request(callback: () => void): unknown {
    this.queue.set(++this.next, callback);
    return this.next;
  }
  cancel(handle: unknown): void {
    this.queue.delete(handle as number);
  }
  run(): void {
    const waiting = [...this.queue.values()];
    this.queue.clear();
    for (const callback of waiting) callback();
  }
}

function setup(page: FakeVideoDocument | null = new FakeVideoDocument()) {
  const ended: number[] = [];
  const errors: AppError[] = [];
  const stalls: number[] = [];
  const frames = new QueuedAnimationFrames();
  const open = () =>
    open_test_video_playback(
      entry,
      { onEnded: () => ended.push(1), onError: (e) => errors.push(e), onStalled: () => stalls.push(page!.video.currentTime) },
      { document: page, clock: system_clock, animationFrames: frames },
    );
  return { page: page!, ended, errors, stalls, frames, open };
}

/** Opens a playback whose video has metadata at once (640 × 480). */
async function playing(page = new FakeVideoDocument()) {
  const ctx = setup(page);
  page.video.loadMetadata(640, 480);
  const playback = await ctx.open();
  return { ...ctx, playback, track: page.canvas.stream!.tracks[0]! };
}

function expect_torn_down(page: FakeVideoDocument): void {
  expect(page.video.paused).toBe(true);
  expect(page.video.removedAttributes).toContain("src");
  expect(page.video.loads).toBe(1);
  expect(page.video.removed).toBe(true);
  expect(page.video.listeners.count("error")).toBe(0);
  expect(page.video.pendingFrames()).toBe(0);
}

const DRAW = { op: "draw", width: 640, height: 480 };

/** The film moves on past the pump's period and presents its frame: the pump draws it. */
function present_pumped_frame(page: FakeVideoDocument): void {
  page.video.advance(PUMP_STALE_AFTER_MS / 1000);
  page.video.presentFrame();
}

describe("open_test_video_playback", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("plays the file hidden and hands out the canvas's live stream at the video's size", async () => {
    const { page, playback, track } = await playing();
    expect(page.video).toMatchObject({
      muted: true,
      playsInline: true,
      preload: "auto",
      crossOrigin: "anonymous",
      src: entry.url,
      paused: false,
      style: { cssText: "position:fixed;left:-9999px;top:-9999px;width:2px;height:2px;opacity:0;pointer-events:none" },
    });
    expect(page.body).toEqual([page.video]);
    expect(playback.stream).toBe(page.canvas.stream);
    expect([page.canvas.width, page.canvas.height]).toEqual([640, 480]);
    expect(track.readyState).toBe("live");
  });

  it.each([
    ["no document", () => null as FakeVideoDocument | null, "此環境不支援測試視頻播放（無 document）"],
    ["no 2D context", (p: FakeVideoDocument | null) => { p!.canvas.hasContext = false; return p; }, "此環境不支援測試視頻播放（無 2D 繪圖上下文）"],
    ["no capture stream", (p: FakeVideoDocument | null) => { delete p!.canvas.captureStream; return p; }, "此環境不支援測試視頻串流（canvas.captureStream 不可用）"],
  ])("fails without support: %s", async (_name, alter, message) => {
    const page = new FakeVideoDocument();
    const { open } = setup(alter(page));
    await expect(open()).rejects.toEqual({ code: "UNKNOWN", message });
    expect(page.body).toEqual([]);
  });

  it("waits for metadata and sizes a canvas of a sizeless video 16 × 16", async () => {
    const { page, open } = setup();
    const opening = open();
    await vi.advanceTimersByTimeAsync(9_000);
    page.video.loadMetadata(0, 0);
    await opening;
    expect([page.canvas.width, page.canvas.height]).toEqual([16, 16]);
    expect(page.video.listeners.count("loadedmetadata")).toBe(0);
  });

  it.each([
    ["an element error while loading", (page: FakeVideoDocument) => page.video.fail(),
      { code: "CAMERA_UNSUPPORTED", message: "測試影片無法載入，請確認檔案編碼可被播放" }],
    ["no metadata within 10 s", async () => { await vi.advanceTimersByTimeAsync(10_000); },
      { code: "CAMERA_TIMEOUT", message: "測試影片載入逾時" }],
  ])("%s fails the opening and tears the element down", async (_name, happen, error) => {
    const { page, open } = setup();
    const opening = open();
    const failed = expect(opening).rejects.toEqual(error);
    await happen(page);
    await failed;
    expect_torn_down(page);
    expect(page.video.listeners.count("loadedmetadata")).toBe(0);
  });

  it("fails when the canvas stream has no track", async () => {
    const page = new FakeVideoDocument();
    page.canvas.trackCount = 0;
    page.video.loadMetadata(320, 240);
    await expect(setup(page).open()).rejects.toEqual({ code: "CAMERA_UNSUPPORTED", message: "測試影片無法建立影像軌道" });
    expect_torn_down(page);
  });

  it.each([
    ["refuses", "reject" as const, 0, "NotSupportedError"],
    ["does not start within 5 s", "hang" as const, 5_000, "CAMERA_TIMEOUT"],
  ])("a video that %s to play fails with its name and stops the stream", async (_name, behaviour, wait, cause) => {
    const page = new FakeVideoDocument();
    page.video.loadMetadata(320, 240);
    page.video.playBehaviour = behaviour;
    const opening = setup(page).open();
    const failed = opening.catch((e: AppError) => e);
    await vi.advanceTimersByTimeAsync(wait);
    const error = await failed;
    expect(error).toMatchObject({ code: "UNKNOWN", message: "測試視頻無法播放：receipt.webm" });
    const reason = (error as AppError).cause as { name?: string; code?: string };
    expect(reason.name ?? reason.code).toBe(cause);
    expect(page.canvas.stream!.tracks[0]!.readyState).toBe("ended");
    expect_torn_down(page);
  });

  it("asks for a canvas kept in memory: the sampler and the still read it back several times a second", async () => {
    const page = new FakeVideoDocument();
    const getContext = vi.spyOn(page.canvas, "getContext");
    await playing(page);
    expect(getContext.mock.calls).toEqual([["2d", { willReadFrequently: true }]]);
  });

  it("draws the first frame at once, then the frames presented about 5 times a second onto the whole canvas", async () => {
    const { page } = await playing();
    expect(page.canvas.context.ops).toEqual([DRAW]);
    const drawn: number[] = [];
    // Nine frames of the film's 15 a second: every third is drawn.
    for (let i = 0; i < 9; i++) {
      page.video.presentFrame();
      drawn.push(page.canvas.context.ops.length);
    }
    expect(drawn).toEqual([1, 1, 2, 2, 2, 3, 3, 3, 4]);
    expect(page.canvas.context.ops.every((op) => JSON.stringify(op) === JSON.stringify(DRAW))).toBe(true);
    expect(page.video.pendingFrames()).toBe(1);
  });

  it("a reader draws the film's current frame first when the canvas is a frame or more behind", async () => {
    const { page, playback } = await playing();
    const frame = STALE_AFTER_MS / 1000;
    page.video.advance(frame / 2);
    expect(playback.picture()).toBe(page.canvas);
    playback.readFrame();
    expect(page.canvas.context.ops).toEqual([DRAW]);
    page.video.advance(frame);
    expect(playback.picture()).toBe(page.canvas);
    expect(page.canvas.context.ops).toEqual([DRAW, DRAW]);
    page.video.advance(2 * frame);
    playback.readFrame();
    expect(page.canvas.context.ops).toEqual([DRAW, DRAW, DRAW]);
    // The pump's next callback leaves the frame a reader just drew, and draws once the film moved on.
    page.video.presentFrame();
    expect(page.canvas.context.ops).toHaveLength(3);
    present_pumped_frame(page);
    expect(page.canvas.context.ops).toHaveLength(4);
  });

  it("draws nothing while the film has no current frame", async () => {
    const page = new FakeVideoDocument();
    page.video.loadMetadata(640, 480);
    page.video.play = () => ((page.video.paused = false), Promise.resolve());
    const playback = await setup(page).open();
    page.video.presentFrame();
    page.video.advance(1);
    playback.picture();
    expect(page.canvas.context.ops).toEqual([]);
    page.video.readyState = 2;
    page.video.presentFrame();
    expect(page.canvas.context.ops).toEqual([DRAW]);
  });

  it.each([
    ["a video that draws", [40, 60, 80, 255], 3, 0],
    ["a video that draws black", [0, 0, 0, 255], 1, 3],
    ["a video that draws nothing", [0, 0, 0, 0], 1, 3],
  ])("%s (%j at the probes) gives %d draws and %d decoded paints of 3 frames", async (_name, probed, draws, paints) => {
    const page = new FakeVideoDocument();
    const context = page.canvas.context as FakeCanvasContext & PaintableContext;
    const painted: Uint8ClampedArray[] = [];
    Object.assign(context, {
      getImageData: () => ({ data: new Uint8ClampedArray(probed) }),
      createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
      putImageData: (image: { data: Uint8ClampedArray }) => void painted.push(image.data.slice()),
    });
    const closed: boolean[] = [];
    const readVideoFrame = video_frame_reader(function (this: unknown) {
      const frame = new FakeVideoFrame({ format: "NV12", width: 4, height: 2, picture: () => [235, 232, 220] });
      closed.push(false);
      const close = frame.close.bind(frame);
      frame.close = () => { close(); closed[closed.length - 1] = true; };
      return frame;
    } as unknown as VideoFrameConstructor);
    page.video.loadMetadata(4, 2);
    const playback = await open_test_video_playback(entry, { onEnded: () => {}, onError: () => {} },
      { document: page, clock: system_clock, animationFrames: new QueuedAnimationFrames(), readVideoFrame });
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 2; i++) {
      present_pumped_frame(page);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(context.ops.filter((op) => op.op === "draw")).toHaveLength(draws);
    expect(painted).toHaveLength(paints);
    for (const pixels of painted) expect(Math.abs(pixels[0]! - 235)).toBeLessThanOrEqual(3);
    expect(closed.every(Boolean)).toBe(true);
    // A frame decoded after the end of the file would paint over its black: none is.
    page.video.presentFrame();
    page.video.finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toHaveLength(paints);
    playback.dispose();
  });

  it("draws on animation frames where the element has no per-frame callbacks", async () => {
    const page = new FakeVideoDocument();
    Object.assign(page.video, { requestVideoFrameCallback: undefined });
    const { frames, playback } = await playing(page);
    frames.run();
    expect(page.canvas.context.ops).toEqual([DRAW]);
    page.video.advance(0.1);
    frames.run();
    expect(page.canvas.context.ops).toEqual([DRAW]);
    page.video.advance(0.1);
    frames.run();
    expect(page.canvas.context.ops).toEqual([DRAW, DRAW]);
    expect(frames.queue.size).toBe(1);
    playback.dispose();
    expect(frames.queue.size).toBe(0);
  });

  it("at the end of the file paints black once, reports the end once and keeps the stream live", async () => {
    const { page, ended, track, playback } = await playing();
    page.video.finish();
    page.video.finish();
    page.video.presentFrame();
    page.video.advance(1);
    expect(playback.picture()).toBe(page.canvas);
    expect(page.canvas.context.ops).toEqual([DRAW, { op: "fill", style: "#000", width: 640, height: 480 }]);
    expect(ended).toEqual([1]);
    expect(track.readyState).toBe("live");
    expect(page.video.pendingFrames()).toBe(0);
    expect(page.video.removed).toBe(false);
  });

  it("a file that already ended while starting turns black at once", async () => {
    const page = new FakeVideoDocument();
    page.video.ended = true;
    const { ended } = await playing(page);
    expect(page.canvas.context.ops).toEqual([{ op: "fill", style: "#000", width: 640, height: 480 }]);
    expect(ended).toEqual([1]);
  });

  it.each([
    ["a SecurityError while drawing", (page: FakeVideoDocument) => {
      page.canvas.context.drawFailure = Object.assign(new Error("tainted"), { name: "SecurityError" });
      present_pumped_frame(page);
    }, "測試影片來源無法安全讀取，請查看日誌及來源權限"],
    ["an element error while playing", async (page: FakeVideoDocument) => page.video.fail(), "測試影片解碼中斷，請檢查檔案編碼"],
  ])("%s stops the playback and reports it", async (_name, happen, message) => {
    const { page, errors, track } = await playing();
    await happen(page);
    expect(errors).toMatchObject([{ code: "CAMERA_UNSUPPORTED", message }]);
    expect(track.readyState).toBe("ended");
    expect_torn_down(page);
  });

  it("ignores other drawing errors and keeps pumping", async () => {
    const { page, errors, playback } = await playing();
    page.canvas.context.drawFailure = new Error("not yet decodable");
    present_pumped_frame(page);
    page.canvas.context.drawFailure = null;
    // A reader tries the same frame again though the film has not moved.
    expect(playback.picture()).toBe(page.canvas);
    present_pumped_frame(page);
    expect(errors).toEqual([]);
    expect(page.canvas.context.ops).toEqual([DRAW, DRAW, DRAW]);
  });

  it("dispose stops the track and tears the element down once", async () => {
    const { page, playback, track } = await playing();
    playback.dispose();
    playback.dispose();
    expect(track.readyState).toBe("ended");
    expect_torn_down(page);
    expect(track.listeners.count("ended")).toBe(0);
  });

  it("a track that ends tears the element down", async () => {
    const { page, track } = await playing();
    (track as FakeCanvasTrack).end();
    expect_torn_down(page);
  });

  it("a track that ends while starting to play fails the opening as replaced", async () => {
    const page = new FakeVideoDocument();
    page.video.loadMetadata(320, 240);
    let release!: () => void;
    page.video.play = () => new Promise<void>((resolve) => (release = resolve));
    const opening: Promise<TestVideoPlayback> = setup(page).open();
    const failed = expect(opening).rejects.toEqual({ code: "CAMERA_DISCONNECTED", message: "測試視頻連線已被取代" });
    await vi.advanceTimersByTimeAsync(0);
    page.canvas.stream!.tracks[0]!.end();
    release();
    await failed;
    expect_torn_down(page);
  });

  describe("a film whose clock stands still while it plays", () => {
    it("is sought a little past where it stopped, once per stall, and the stall is told", async () => {
      const { page, stalls } = await playing();
      const seeks = page.video.seeks;
      page.video.advance(0.9);
      await vi.advanceTimersByTimeAsync(STALL_CHECK_MS);
      await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS - STALL_CHECK_MS);
      expect(seeks).toEqual([]);
      await vi.advanceTimersByTimeAsync(STALL_CHECK_MS);
      const past = 0.9 + STALL_SKIP_S;
      expect(seeks).toEqual([past]);
      expect(stalls).toEqual([past]);
      // Standing still there too: sought again only after another whole wait.
      await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS - STALL_CHECK_MS);
      expect(seeks).toEqual([past]);
      await vi.advanceTimersByTimeAsync(STALL_CHECK_MS);
      expect(seeks).toEqual([past, past + STALL_SKIP_S]);
    });

    it.each([
      ["moving on", (page: FakeVideoDocument) => page.video.advance(0.5)],
      ["paused", (page: FakeVideoDocument) => page.video.pause()],
      ["ended", (page: FakeVideoDocument) => page.video.finish()],
    ])("is left alone while %s, and after the playback is disposed", async (_name, each_second) => {
      const { page, playback, stalls } = await playing();
      const seeks = page.video.seeks;
      for (let second = 0; second < 10; second += 1) {
        each_second(page);
        await vi.advanceTimersByTimeAsync(STALL_CHECK_MS);
      }
      playback.dispose();
      await vi.advanceTimersByTimeAsync(10 * STALLED_AFTER_MS);
      expect(seeks).toEqual([]);
      expect(stalls).toEqual([]);
      expect(vi.getTimerCount()).toBe(0);
    });
  });
});

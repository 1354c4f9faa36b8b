// Plays a test video into a live camera stream: a hidden video element is drawn onto a canvas
// at the frame rate asked of a camera and the canvas's capture stream is handed out. The first
// frame is drawn as soon as the film plays, and a reader of the picture draws the film's current frame
// first when the canvas is a frame or more behind the film's clock (a canvas drawn only at the
// hidden element's per-frame callbacks was seen to hold one picture for over half a second
// while the film played on). At the end of the file the canvas turns black and the stream
// stays live, so the capture side sees a camera pointed at nothing rather than a camera that
// vanished. Where drawing the video paints nothing, its decoded frames are painted instead. A
// film whose clock stops while it plays (the media pipeline stalled on a busy machine, seen to
// hold the empty table's first second for minutes) is sought a little past where it stopped,
// which starts the pipeline again.
import { make_app_error, type AppError } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock, TimerHandle } from "../platform/clock";
import { REQUESTED_FRAME_RATE } from "./camera_device_manager";
import type { DecodedFrame, VideoFrameReader } from "./decoded_frame";
import { DecodedFramePainter, type PaintableContext } from "./decoded_frame_painter";
import type { AnimationFrames } from "./fresh_frame";
import { platform_error_name, type CameraStream, type CameraTrack } from "./media_types";
import { HAVE_CURRENT_DATA, HAVE_METADATA } from "./preview_video";
import type { TestVideoEntry } from "./test_video_source";

export interface TestVideoElement {
  muted: boolean;
  playsInline: boolean;
  preload: string;
  crossOrigin: string | null;
  src: string;
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  readonly ended: boolean;
  /** The film's position in seconds: how far behind it the canvas is; set, it seeks. */
  currentTime: number;
  readonly paused: boolean;
  style: { cssText: string };
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
  play(): Promise<void>;
  pause(): void;
  removeAttribute(name: string): void;
  load(): void;
  remove(): void;
  requestVideoFrameCallback?(callback: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
}

export interface TestVideoContext extends Partial<PaintableContext> {
  fillStyle: unknown;
  drawImage(image: unknown, dx: number, dy: number, dw: number, dh: number): void;
  fillRect(x: number, y: number, width: number, height: number): void;
}

export interface TestVideoCanvas {
  width: number;
  height: number;
  getContext(kind: "2d", options?: { willReadFrequently?: boolean }): TestVideoContext | null;
  captureStream?(): CameraStream;
}

/** The page's document as the playback uses it. */
export interface TestVideoDocument {
  createVideo(): TestVideoElement;
  createCanvas(): TestVideoCanvas;
  appendToBody(element: TestVideoElement): void;
}

export interface TestVideoPlatform {
  /** Null where the page has no document. */
  document: TestVideoDocument | null;
  clock: Clock;
  animationFrames: AnimationFrames;
  /** Decoded frames, for a video that draws nothing; null where the page has none. */
  readVideoFrame?: VideoFrameReader | null;
}

function decoded_painter(platform: TestVideoPlatform, context: TestVideoContext): DecodedFramePainter | null {
  const { getImageData, createImageData, putImageData } = context;
  if (!platform.readVideoFrame || !getImageData || !createImageData || !putImageData) return null;
  return new DecodedFramePainter(platform.readVideoFrame, context as TestVideoContext & PaintableContext);
}

export interface TestVideoPlayback {
  stream: CameraStream;
  dispose(): void;
  /**
   * The picture on the playback's canvas, read back; null where the canvas cannot be read. The
   * page may draw nothing of a large stream's frames, while the canvas behind it holds them.
   */
  readFrame(): DecodedFrame | null;
  /** The canvas the stream is captured from, brought to the film's current frame: drawing it gives the stream's picture. */
  picture(): unknown;
}

export interface PlaybackHandlers {
  onEnded: () => void;
  onError: (error: AppError) => void;
  /** The film's clock stood still while it played, and the film was sought to start it again. */
  onStalled?: () => void;
}

const HIDDEN_STYLE = "position:fixed;left:-9999px;top:-9999px;width:2px;height:2px;opacity:0;pointer-events:none";
const METADATA_TIMEOUT_MS = 10_000;
const PLAY_TIMEOUT_MS = 5_000;
const FALLBACK_SIZE = 16;
/**
 * How often the film's clock is looked at, and how long it may stand still while playing: on a
 * busy machine it was seen standing 3–4 s at a time, where a seek made the picture jump (the test
 * films' one key frame is their first), which the capture took for a new paper.
 */
export const STALL_CHECK_MS = 1_000;
export const STALLED_AFTER_MS = 10_000;
/** How far past the stalled position the film is sought: a seek to where it stands may do nothing. */
export const STALL_SKIP_S = 0.1;
/** How far the canvas may be behind the film's clock before a reader draws: a frame of the test films' 15 a second. */
export const STALE_AFTER_MS = 67;
/**
 * How far the film moves before the pump draws on its own: about the 5 frames a second a camera
 * is asked for (camera_request). Each draw costs the page's thread 50-90 ms on a software-drawn
 * desktop, so drawing all 15 of the test films' frames held every answer and sample back; a
 * reader still draws the newer frame it needs.
 */
export const PUMP_STALE_AFTER_MS = Math.round(0.95 * (1000 / REQUESTED_FRAME_RATE));

const replaced = (): AppError => make_app_error("CAMERA_DISCONNECTED", "測試視頻連線已被取代");

function first_video_track(stream: CameraStream): CameraTrack | undefined {
  return stream.getVideoTracks?.()[0] ?? stream.getTracks()[0];
}

function wait_for_metadata(video: TestVideoElement, clock: Clock): Promise<void> {
  if (video.readyState >= HAVE_METADATA) return Promise.resolve();
  return new Promise<void>((resolve, reject) => {
    const finish = (error: AppError | null) => {
      video.removeEventListener("loadedmetadata", loaded);
      video.removeEventListener("error", broken);
      clock.clearTimeout(timer);
      if (error === null) resolve();
      else reject(error);
    };
    const loaded = () => finish(null);
    const broken = () => finish(make_app_error("CAMERA_UNSUPPORTED", "測試影片無法載入，請確認檔案編碼可被播放"));
    video.addEventListener("loadedmetadata", loaded);
    video.addEventListener("error", broken);
    const timer = clock.setTimeout(() => finish(make_app_error("CAMERA_TIMEOUT", "測試影片載入逾時")), METADATA_TIMEOUT_MS);
  });
}

export async function open_test_video_playback(
  entry: TestVideoEntry,
  handlers: PlaybackHandlers,
  platform: TestVideoPlatform,
): Promise<TestVideoPlayback> {
  const page = platform.document;
  if (page === null) throw make_app_error("UNKNOWN", "此環境不支援測試視頻播放（無 document）");
  const video = page.createVideo();
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  video.crossOrigin = "anonymous";
  video.src = entry.url;
  video.style.cssText = HIDDEN_STYLE;
  const canvas = page.createCanvas();
  // The sampler reads this canvas every 100–200 ms and the still reads it whole: kept in memory, a
  // read is a copy, where a GPU canvas made each one wait 50–150 ms for the picture to come back.
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (context === null) throw make_app_error("UNKNOWN", "此環境不支援測試視頻播放（無 2D 繪圖上下文）");
  if (typeof canvas.captureStream !== "function") {
    throw make_app_error("UNKNOWN", "此環境不支援測試視頻串流（canvas.captureStream 不可用）");
  }
  page.appendToBody(video);
  const painter = decoded_painter(platform, context);

  let stream: CameraStream | null = null;
  let track: CameraTrack | undefined;
  let tornDown = false;
  let ended = false;
  let frameHandle: { kind: "video"; handle: number } | { kind: "animation"; handle: unknown } | null = null;
  /** The film's time at the last draw; NaN before the first. */
  let drawnAt = Number.NaN;
  let stallWatch: TimerHandle | null = null;

  const cancel_frame = () => {
    const pending = frameHandle;
    frameHandle = null;
    if (pending?.kind === "video") video.cancelVideoFrameCallback?.(pending.handle);
    else if (pending?.kind === "animation") platform.animationFrames.cancel(pending.handle);
  };
  const stop_stall_watch = () => {
    platform.clock.clearInterval(stallWatch);
    stallWatch = null;
  };
  const tear_down = () => {
    if (tornDown) return;
    tornDown = true;
    cancel_frame();
    stop_stall_watch();
    video.removeEventListener("error", decode_failed);
    video.removeEventListener("ended", video_ended);
    track?.removeEventListener?.("ended", tear_down);
    video.pause();
    video.removeAttribute("src");
    video.load();
    video.remove();
  };
  const stop = () => {
    if (track !== undefined && track.readyState !== "ended") track.stop();
    tear_down();
  };
  const fail_playing = (error: AppError) => {
    if (tornDown) return;
    stop();
    handlers.onError(error);
  };
  const decode_failed = () => {
    fail_playing(make_app_error("CAMERA_UNSUPPORTED", "測試影片解碼中斷，請檢查檔案編碼"));
  };
  const video_ended = () => {
    if (tornDown || ended) return;
    ended = true;
    cancel_frame();
    stop_stall_watch();
    context.fillStyle = "#000";
    context.fillRect(0, 0, canvas.width, canvas.height);
    handlers.onEnded();
  };
  /**
   * Draws the film's current frame unless the film moved no more than `staleAfterS` seconds since
   * the last draw; false once the playback stopped.
   */
  const draw = (staleAfterS = 0): boolean => {
    if (tornDown || ended) return false;
    // Before the film has a frame a draw paints nothing, which the decoded painter would take for a large film's.
    const now = video.currentTime;
    if (video.readyState < HAVE_CURRENT_DATA || Math.abs(now - drawnAt) <= staleAfterS) return true;
    drawnAt = now;
    try {
      if (painter?.isPainting() !== true) context.drawImage(video, 0, 0, canvas.width, canvas.height);
      painter?.checkDrawn(canvas.width, canvas.height);
      painter?.paint(video, canvas.width, canvas.height, () => !tornDown && !ended);
    } catch (error) {
      // Another drawing error (a frame not yet decodable) is tried again at the next draw.
      drawnAt = Number.NaN;
      if (platform_error_name(error) === "SecurityError") {
        fail_playing(make_app_error("CAMERA_UNSUPPORTED", "測試影片來源無法安全讀取，請查看日誌及來源權限", error));
        return false;
      }
    }
    return true;
  };
  const pump = () => {
    frameHandle = null;
    if (draw(PUMP_STALE_AFTER_MS / 1000)) schedule();
  };
  const watch_for_stalls = () => {
    let seen = video.currentTime;
    let movedAt = platform.clock.monotonic();
    stallWatch = platform.clock.setInterval(() => {
      const now = platform.clock.monotonic();
      if (tornDown || ended || video.paused || video.currentTime !== seen) {
        seen = video.currentTime;
        movedAt = now;
        return;
      }
      if (now - movedAt < STALLED_AFTER_MS) return;
      movedAt = now;
      video.currentTime = seen + STALL_SKIP_S;
      seen = video.currentTime;
      handlers.onStalled?.();
    }, STALL_CHECK_MS);
  };
  const schedule = () => {
    if (typeof video.requestVideoFrameCallback === "function") {
      frameHandle = { kind: "video", handle: video.requestVideoFrameCallback(pump) };
    } else {
      frameHandle = { kind: "animation", handle: platform.animationFrames.request(pump) };
    }
  };

  try {
    await wait_for_metadata(video, platform.clock);
    if (tornDown) throw replaced();
    canvas.width = video.videoWidth > 0 ? video.videoWidth : FALLBACK_SIZE;
    canvas.height = video.videoHeight > 0 ? video.videoHeight : FALLBACK_SIZE;
    stream = canvas.captureStream();
    track = first_video_track(stream);
    if (track === undefined) throw make_app_error("CAMERA_UNSUPPORTED", "測試影片無法建立影像軌道");
    track.addEventListener?.("ended", tear_down);
    try {
      await with_timeout(platform.clock, video.play(), PLAY_TIMEOUT_MS, "CAMERA_TIMEOUT", "測試影片開始播放逾時");
    } catch (error) {
      throw make_app_error("UNKNOWN", `測試視頻無法播放：${entry.name}`, error);
    }
    if (tornDown) throw replaced();
    // Listened for only once playing: before that, a failure is the opening's own error.
    video.addEventListener("error", decode_failed);
    video.addEventListener("ended", video_ended);
    if (video.ended) video_ended();
    else if (draw()) {
      schedule();
      watch_for_stalls();
    }
  } catch (error) {
    for (const each of stream?.getTracks() ?? []) each.stop();
    tear_down();
    throw error;
  }
  // A reader draws only a canvas the pump left a frame or more behind the film.
  const refresh = () => draw(STALE_AFTER_MS / 1000);
  const readFrame = (): DecodedFrame | null => {
    refresh();
    if (tornDown || context.getImageData === undefined) return null;
    const { width, height } = canvas;
    const { data } = context.getImageData(0, 0, width, height);
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return { format: "RGBA", width, height, data: bytes, layout: [{ offset: 0, stride: width * 4 }], colorSpace: {} };
  };
  const picture = (): unknown => {
    refresh();
    return canvas;
  };
  return { stream, dispose: stop, readFrame, picture };
}

// Waits until the preview presents a new frame (of an expected size), so that a still is
// never taken from a frame older than a resolution change.
import { make_app_error, type AppError } from "../bridge/app_error";
import type { Clock } from "../platform/clock";
import { HAVE_CURRENT_DATA, type PreviewVideo } from "./preview_video";

export interface FrameSize {
  width: number;
  height: number;
}

export interface AnimationFrames {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
}

export interface FreshFrameOptions {
  expected?: FrameSize | null;
  signal?: AbortSignal;
  isCurrent?: () => boolean;
  timeoutMs?: number;
}

export function camera_changed_error(): AppError {
  return make_app_error("CAMERA_DISCONNECTED", "攝影機連線已變更，請重新拍照");
}

const DEFAULT_TIMEOUT_MS = 2000;

export function wait_for_fresh_frame(
  video: PreviewVideo,
  options: FreshFrameOptions,
  platform: { clock: Clock; animationFrames: AnimationFrames },
): Promise<FrameSize> {
  const { expected = null, signal, isCurrent } = options;
  const current = () => signal?.aborted !== true && isCurrent?.() !== false;
  const ready = () =>
    video.readyState >= HAVE_CURRENT_DATA &&
    Number.isFinite(video.videoWidth) &&
    Number.isFinite(video.videoHeight) &&
    video.videoWidth > 0 &&
    video.videoHeight > 0;
  const matching = () => expected === null || (video.videoWidth === expected.width && video.videoHeight === expected.height);

  return new Promise<FrameSize>((resolve, reject) => {
    if (!current()) {
      reject(camera_changed_error());
      return;
    }
    const startTime = video.currentTime;
    const startWidth = video.videoWidth;
    const startHeight = video.videoHeight;
    let settled = false;
    let frameHandle: number | null = null;
    let pollHandle: unknown = null;
    let sawChange = false;

    const lost = () => finish(camera_changed_error());
    const cleanup = () => {
      video.removeEventListener("emptied", lost);
      video.removeEventListener("ended", lost);
      video.removeEventListener("error", lost);
      signal?.removeEventListener("abort", lost);
      if (frameHandle !== null) video.cancelVideoFrameCallback?.(frameHandle);
      if (pollHandle !== null) platform.animationFrames.cancel(pollHandle);
      platform.clock.clearTimeout(timer);
    };
    function finish(outcome: AppError | FrameSize): void {
      if (settled) return;
      settled = true;
      cleanup();
      if ("code" in outcome) reject(outcome);
      else resolve(outcome);
    }
    const succeed = () => finish({ width: video.videoWidth, height: video.videoHeight });
    const cannot_wait = () => finish(make_app_error("CAMERA_CONSTRAINT_FAILED", "無法等待攝影機影格，請重試拍照"));

    video.addEventListener("emptied", lost);
    video.addEventListener("ended", lost);
    video.addEventListener("error", lost);
    signal?.addEventListener("abort", lost);
    const timer = platform.clock.setTimeout(() => {
      finish(current() ? make_app_error("CAMERA_CONSTRAINT_FAILED", "攝影機未提供更新影格，請重試拍照") : camera_changed_error());
    }, options.timeoutMs ?? DEFAULT_TIMEOUT_MS);

    const on_frame = () => {
      frameHandle = null;
      if (settled) return;
      if (!current()) return lost();
      if (ready() && matching()) return succeed();
      try {
        frameHandle = video.requestVideoFrameCallback!(on_frame);
      } catch {
        cannot_wait();
      }
    };
    const poll = () => {
      pollHandle = null;
      if (settled) return;
      if (!current()) return lost();
      if (sawChange && ready() && matching()) return succeed();
      const changed = video.currentTime !== startTime || video.videoWidth !== startWidth || video.videoHeight !== startHeight;
      if (ready() && changed) sawChange = true;
      try {
        pollHandle = platform.animationFrames.request(poll);
      } catch {
        cannot_wait();
      }
    };
    try {
      if (typeof video.requestVideoFrameCallback === "function") frameHandle = video.requestVideoFrameCallback(on_frame);
      else pollHandle = platform.animationFrames.request(poll);
    } catch {
      cannot_wait();
    }
  });
}

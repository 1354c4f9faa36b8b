// A full-resolution still for a receipt: the track is raised to the largest size of the
// preview's aspect ratio for one frame and then put back, so the receipt the user framed
// on the preview is the receipt in the photo.
import { make_app_error } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import { capture_drawn_frame } from "./frame_capture";
import type { CapturedFrame } from "./frame_sample";
import { camera_changed_error, type FrameSize } from "./fresh_frame";
import type { CameraTrack } from "./media_types";

export type StillDiagnostic =
  | { kind: "resolution-fallback"; requested: FrameSize; actual: FrameSize }
  | { kind: "preview-restore-failed" };

export interface StillCaptureOptions {
  clock: Clock;
  signal?: AbortSignal;
  isCurrent?: () => boolean;
  sourceResolution?: FrameSize;
  waitForFrame?: (expected: FrameSize | null) => Promise<FrameSize>;
  onDiagnostic?: (diagnostic: StillDiagnostic) => void;
}

export const DEFAULT_STILL_TARGET: FrameSize = { width: 2592, height: 1944 };
const CONSTRAINT_TIMEOUT_MS = 10_000;

function positive(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

/** Same aspect ratio within 1 % of the reference's. */
export function same_aspect_ratio(size: FrameSize, reference: FrameSize): boolean {
  if (![size.width, size.height, reference.width, reference.height].every(positive)) return false;
  const ratio = reference.width / reference.height;
  return Math.abs(size.width / size.height - ratio) <= 0.01 * ratio;
}

function settings_size(track: CameraTrack): FrameSize | null {
  let settings;
  try {
    settings = track.getSettings?.();
  } catch {
    return null;
  }
  return positive(settings?.width) && positive(settings?.height) ? { width: settings.width, height: settings.height } : null;
}

function requested_size(track: CameraTrack, target: FrameSize): FrameSize | null {
  let capabilities;
  try {
    capabilities = track.getCapabilities?.();
  } catch {
    return null;
  }
  const maxWidth = capabilities?.width?.max;
  const maxHeight = capabilities?.height?.max;
  if (!positive(maxWidth) || !positive(maxHeight) || !positive(target.width) || !positive(target.height)) return null;
  return { width: Math.min(target.width, maxWidth), height: Math.min(target.height, maxHeight) };
}

class ApplyRefused {
  constructor(readonly cause: unknown) {}
}

/** Applies an exact size; a time-out stops the track (also if the answer comes later). */
async function apply_size(clock: Clock, track: CameraTrack, size: FrameSize, timeoutMessage: string): Promise<void> {
  const applying = track.applyConstraints!({ width: { exact: size.width }, height: { exact: size.height } }).catch(
    (error: unknown) => Promise.reject(new ApplyRefused(error)),
  );
  try {
    await with_timeout(clock, applying, CONSTRAINT_TIMEOUT_MS, "CAMERA_TIMEOUT", timeoutMessage, () => track.stop());
  } catch (error) {
    if (!(error instanceof ApplyRefused)) track.stop();
    throw error;
  }
}

export async function capture_still_frame(
  track: CameraTrack,
  capture: () => Promise<CapturedFrame>,
  target: FrameSize = DEFAULT_STILL_TARGET,
  options: StillCaptureOptions,
): Promise<CapturedFrame> {
  const { clock, signal, isCurrent, sourceResolution, waitForFrame } = options;
  const report = (diagnostic: StillDiagnostic) => {
    try {
      options.onDiagnostic?.(diagnostic);
    } catch {
      // A failing notice must not fail the capture.
    }
  };
  const check = () => {
    if (signal?.aborted === true || isCurrent?.() === false || track.readyState === "ended") throw camera_changed_error();
  };
  const ratio_error = () => make_app_error("CAMERA_CONSTRAINT_FAILED", "攝影機畫面比例已變更，請重新框選後再拍照");

  check();
  const requested = requested_size(track, target);
  const previous = settings_size(track);
  let applied = false;
  if (
    requested !== null &&
    previous !== null &&
    typeof track.applyConstraints === "function" &&
    (sourceResolution === undefined || same_aspect_ratio(requested, sourceResolution))
  ) {
    try {
      await apply_size(clock, track, requested, "攝影機解析度切換逾時");
      applied = true;
    } catch (error) {
      if (!(error instanceof ApplyRefused)) throw error;
    }
  }

  let frame: CapturedFrame;
  try {
    let waited = null as FrameSize | null;
    const attempt = async (index: number) => {
      check();
      const expected = settings_size(track) ?? (applied ? requested : null);
      // Without a change of resolution the frame on show is the one the detectors just judged
      // still; waiting for the next one adds a frame's time, or the wait's whole limit where
      // the platform is slow to present one (a failed capture then waits for the next sample).
      // A frame that drew nothing is retried on fresh frames.
      const resized = applied && (requested!.width !== previous!.width || requested!.height !== previous!.height);
      const fresh = resized || index > 1;
      waited = waitForFrame === undefined || !fresh ? null : await waitForFrame(expected);
      check();
      if (waited !== null && sourceResolution !== undefined && !same_aspect_ratio(waited, sourceResolution)) {
        throw ratio_error();
      }
      return capture();
    };
    // Without a wait for the next frame another attempt would draw the same one.
    frame = waitForFrame === undefined ? await attempt(1) : await capture_drawn_frame(attempt);
    check();
    if (waited !== null && (frame.width !== waited.width || frame.height !== waited.height)) {
      throw make_app_error("CAMERA_CONSTRAINT_FAILED", "攝影機尺寸在拍照時變更，請重試拍照");
    }
    if (sourceResolution !== undefined && !same_aspect_ratio(frame, sourceResolution)) throw ratio_error();
    if (requested !== null && (frame.width !== requested.width || frame.height !== requested.height)) {
      report({ kind: "resolution-fallback", requested, actual: { width: frame.width, height: frame.height } });
    }
  } finally {
    if (applied && previous !== null) {
      try {
        await apply_size(clock, track, previous, "攝影機預覽恢復逾時");
        check();
        await waitForFrame?.(previous);
      } catch {
        report({ kind: "preview-restore-failed" });
      }
    }
  }
  check();
  return frame;
}

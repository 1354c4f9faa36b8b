// The receipt still as the capture coordinator takes it: a full-resolution still of the
// preview's stream, current only while that very stream and track are still shown.
import type { CameraStream, CameraTrack } from "./media_types";
import type { CapturedFrame } from "./frame_sample";
import { capture_drawn_frame } from "./frame_capture";
import { camera_changed_error, wait_for_fresh_frame, type AnimationFrames } from "./fresh_frame";
import type { PreviewVideo } from "./preview_video";
import { capture_still_frame, type StillDiagnostic } from "./still_capture";
import type { Clock } from "../platform/clock";

export interface ReceiptStillParts {
  /** The stream the camera manager holds now, or null. */
  currentStream: () => CameraStream | null;
  /** Whether the application still runs. */
  isRunning: () => boolean;
  captureFrame: (video: PreviewVideo) => Promise<CapturedFrame>;
  createAbortController: () => AbortController;
  clock: Clock;
  animationFrames: AnimationFrames;
  onDiagnostic: (diagnostic: StillDiagnostic) => void;
}

export function first_video_track(stream: CameraStream): CameraTrack | null {
  const video = stream.getVideoTracks?.() ?? [];
  return video[0] ?? stream.getTracks()[0] ?? null;
}

/** Notice text of a still diagnostic; its kind is the notice's dedupe key. */
export function still_diagnostic_text(diagnostic: StillDiagnostic): string {
  if (diagnostic.kind === "preview-restore-failed") return "攝影機預覽尺寸無法還原，請重新開啟攝影機";
  return `攝影機使用目前可用尺寸 ${diagnostic.actual.width} × ${diagnostic.actual.height} 拍照`;
}

export class ReceiptStillCapture {
  private controller: AbortController;
  private watched: { track: CameraTrack; listener: () => void } | null = null;

  constructor(private readonly parts: ReceiptStillParts) {
    this.controller = parts.createAbortController();
  }

  /** Called with every stream the manager adopts or releases: aborts stills in flight. */
  onStream(stream: CameraStream | null): void {
    this.controller.abort();
    this.controller = this.parts.createAbortController();
    if (this.watched !== null) {
      this.watched.track.removeEventListener?.("ended", this.watched.listener);
      this.watched = null;
    }
    const track = stream === null ? null : first_video_track(stream);
    if (track !== null) {
      const controller = this.controller;
      const listener = () => controller.abort();
      track.addEventListener?.("ended", listener);
      this.watched = { track, listener };
    }
  }

  /**
   * A plain photo of the preview's current frame; a frame the platform painted nothing of is
   * skipped for the next ones, as for a still.
   */
  captureFrame(video: PreviewVideo): Promise<CapturedFrame> {
    const signal = this.controller.signal;
    const stream = this.parts.currentStream();
    const isCurrent = () => this.parts.isRunning() && stream !== null && this.parts.currentStream() === stream &&
      video.srcObject === stream;
    return capture_drawn_frame(async (index) => {
      if (index > 1) {
        await wait_for_fresh_frame(video, { signal, isCurrent }, { clock: this.parts.clock, animationFrames: this.parts.animationFrames });
      }
      return this.parts.captureFrame(video);
    });
  }

  async capture(video: PreviewVideo): Promise<CapturedFrame> {
    const stream = this.parts.currentStream();
    const track = stream === null ? null : first_video_track(stream);
    const signal = this.controller.signal;
    const isCurrent = () =>
      this.parts.isRunning() &&
      stream !== null &&
      this.parts.currentStream() === stream &&
      track !== null &&
      first_video_track(stream) === track &&
      video.srcObject === stream &&
      track.readyState !== "ended";
    if (stream === null || track === null) {
      throw camera_changed_error();
    }
    return capture_still_frame(track, () => this.parts.captureFrame(video), undefined, {
      clock: this.parts.clock,
      signal,
      isCurrent,
      sourceResolution: { width: video.videoWidth, height: video.videoHeight },
      waitForFrame: (expected) =>
        wait_for_fresh_frame(video, { expected, signal, isCurrent }, { clock: this.parts.clock, animationFrames: this.parts.animationFrames }),
      onDiagnostic: this.parts.onDiagnostic,
    });
  }
}

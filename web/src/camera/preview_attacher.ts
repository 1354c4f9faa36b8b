// Shows a stream in the preview element and waits until its size is known.
import { make_app_error } from "../bridge/app_error";
import type { Clock } from "../platform/clock";
import type { CameraStream } from "./media_types";
import { HAVE_METADATA, type PreviewVideo } from "./preview_video";

const ATTACH_TIMEOUT_MS = 10_000;

export class PreviewAttacher {
  constructor(private readonly clock: Clock) {}

  attach(video: PreviewVideo, stream: CameraStream): Promise<void> {
    video.muted = true;
    video.playsInline = true;
    video.autoplay = true;
    video.srcObject = stream;
    if (video.readyState >= HAVE_METADATA) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const finish = (error: unknown | null) => {
        video.removeEventListener("loadedmetadata", loaded);
        video.removeEventListener("error", broken);
        video.removeEventListener("emptied", broken);
        this.clock.clearTimeout(timer);
        if (error === null) resolve();
        else reject(error);
      };
      const loaded = () => finish(null);
      const broken = () => finish(make_app_error("CAMERA_DISCONNECTED", "攝影機預覽已中斷"));
      video.addEventListener("loadedmetadata", loaded);
      video.addEventListener("error", broken);
      video.addEventListener("emptied", broken);
      const timer = this.clock.setTimeout(
        () => finish(make_app_error("CAMERA_TIMEOUT", "攝影機預覽等候逾時")),
        ATTACH_TIMEOUT_MS,
      );
    });
  }

  detach(video: PreviewVideo): void {
    video.srcObject = null;
  }

  setMirrored(video: PreviewVideo, mirrored: boolean): void {
    video.style.transform = mirrored ? "scaleX(-1)" : "";
  }

  getIntrinsicSize(video: PreviewVideo): { width: number; height: number } {
    const width = Number.isFinite(video.videoWidth) && video.videoWidth > 0 ? video.videoWidth : 0;
    const height = Number.isFinite(video.videoHeight) && video.videoHeight > 0 ? video.videoHeight : 0;
    return { width, height };
  }
}

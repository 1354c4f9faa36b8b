// Encodes the preview's current frame at its intrinsic size.
import { make_app_error } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import type { CanvasFactory, FrameCanvas } from "./canvas_factory";
import type { CapturedFrame } from "./frame_sample";
import { HAVE_CURRENT_DATA } from "./preview_video";

export interface CaptureVideo {
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
}

const ENCODE_TIMEOUT_MS = 15_000;

export class FrameCapture {
  private canvas: FrameCanvas | null = null;

  constructor(
    private readonly createCanvas: CanvasFactory,
    private readonly clock: Clock,
  ) {}

  async capture(video: CaptureVideo, options: { mimeType?: string; quality?: number } = {}): Promise<CapturedFrame> {
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (video.readyState < HAVE_CURRENT_DATA || !(width > 0) || !(height > 0)) {
      throw make_app_error("INVALID_ARGUMENT", "影片尚未就緒，無法拍照");
    }
    const mimeType = options.mimeType ?? "image/jpeg";
    const quality = options.quality ?? 0.92;
    const canvas = this.canvas ?? this.createCanvas();
    this.canvas = canvas;
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (context === null) throw make_app_error("UNKNOWN", "無法建立繪圖內容");
    context.drawImage(video, 0, 0, width, height);
    const blob = await with_timeout(this.clock, canvas.toBlob(mimeType, quality), ENCODE_TIMEOUT_MS, "CAMERA_TIMEOUT", "拍照影像編碼逾時");
    if (blob === null || blob === undefined) throw make_app_error("UNKNOWN", "影像編碼失敗");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return { bytes, width, height, mimeType, capturedAt: new Date(this.clock.now()).toISOString() };
  }
}

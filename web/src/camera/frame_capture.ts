// Encodes the preview's current frame at its intrinsic size. A draw that left the canvas empty
// (WebKit can paint nothing for a stream's frame it has not uploaded yet) is refused: saved, it
// would be a black photo stored as a receipt. Where the platform hands out the decoded frame,
// that frame is encoded instead (WebKit decodes very large frames it does not draw).
import { make_app_error, type AppError } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import type { CanvasContext2D, CanvasFactory, FrameCanvas } from "./canvas_factory";
import { write_decoded_frame_rgba, type VideoFrameReader } from "./decoded_frame";
import { probe_points } from "./drawn_probes";
import type { CapturedFrame } from "./frame_sample";
import { HAVE_CURRENT_DATA } from "./preview_video";

export interface CaptureVideo {
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
}

const ENCODE_TIMEOUT_MS = 15_000;

/** Marks the error of a frame that drew nothing, so a caller may wait for the next frame. */
const NOTHING_DRAWN = Symbol("nothing-drawn");

export function is_nothing_drawn_error(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as AppError).cause === NOTHING_DRAWN;
}

/** How many frames a capture tries when the platform paints nothing of them. */
export const NOTHING_DRAWN_ATTEMPTS = 3;

/**
 * A frame from `attempt`, which is called again for the next frame while the platform painted
 * nothing, up to NOTHING_DRAWN_ATTEMPTS calls; `attempt` waits for its frame itself.
 */
export async function capture_drawn_frame<T>(attempt: (index: number) => Promise<T>): Promise<T> {
  for (let index = 1; ; index++) {
    try {
      return await attempt(index);
    } catch (error) {
      if (!is_nothing_drawn_error(error) || index >= NOTHING_DRAWN_ATTEMPTS) throw error;
    }
  }
}

/** True when the canvas is transparent at every probe: the frame drew nothing. */
function nothing_drawn(context: CanvasContext2D, width: number, height: number): boolean {
  return probe_points(width, height).every(([x, y]) => context.getImageData(x, y, 1, 1).data[3] === 0);
}

export class FrameCapture {
  private canvas: FrameCanvas | null = null;

  constructor(
    private readonly createCanvas: CanvasFactory,
    private readonly clock: Clock,
    private readonly readFrame: VideoFrameReader | null = null,
    /** What to draw for the video's picture (a test-video camera's own canvas). */
    private readonly sourceOf: (video: CaptureVideo) => unknown = (video) => video,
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
    // Probed and encoded right after the draw: kept in memory, the canvas is read without waiting
    // for the GPU to copy it back (each probe of a GPU canvas was such a wait, 0.25 s in all).
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context === null) throw make_app_error("UNKNOWN", "無法建立繪圖內容");
    context.drawImage(this.sourceOf(video), 0, 0, width, height);
    let size = { width, height };
    if (nothing_drawn(context, width, height)) {
      const decoded = this.readFrame === null ? null : await this.readFrame(video);
      if (decoded === null) {
        throw make_app_error("CAMERA_CONSTRAINT_FAILED", "攝影機未提供更新影格，請重試拍照", NOTHING_DRAWN);
      }
      size = { width: decoded.width, height: decoded.height };
      canvas.width = size.width;
      canvas.height = size.height;
      const pixels = context.createImageData(size.width, size.height);
      write_decoded_frame_rgba(decoded, pixels.data);
      context.putImageData(pixels, 0, 0);
    }
    const blob = await with_timeout(this.clock, canvas.toBlob(mimeType, quality), ENCODE_TIMEOUT_MS, "CAMERA_TIMEOUT", "拍照影像編碼逾時");
    if (blob === null || blob === undefined) throw make_app_error("UNKNOWN", "影像編碼失敗");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return { bytes, width: size.width, height: size.height, mimeType, capturedAt: new Date(this.clock.now()).toISOString() };
  }
}

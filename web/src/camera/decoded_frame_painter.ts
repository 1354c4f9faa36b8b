// Paints a video's decoded frames onto the test-video camera's canvas where drawing the video
// itself paints nothing (this WebKit decodes a 2592 × 1944 VP8 video but draws none of it), so
// the camera's stream carries the picture as a real camera's would.
import type { CanvasImageData } from "./canvas_factory";
import { write_decoded_frame_rgba, type VideoFrameReader } from "./decoded_frame";
import { probe_points } from "./drawn_probes";

export interface PaintableContext {
  getImageData(x: number, y: number, width: number, height: number): CanvasImageData;
  createImageData(width: number, height: number): CanvasImageData;
  putImageData(data: CanvasImageData, x: number, y: number): void;
}

export class DecodedFramePainter {
  /** Set at the first draw that painted nothing: from then on every frame is painted decoded. */
  private painting = false;
  private pending = false;
  private pixels: CanvasImageData | null = null;

  constructor(
    private readonly read: VideoFrameReader,
    private readonly context: PaintableContext,
  ) {}

  /** Whether the video's own draws are left out (they paint nothing). */
  isPainting(): boolean {
    return this.painting;
  }

  /**
   * After drawing the video: a canvas that is transparent or pure black at every probe received
   * nothing (a large video has been seen to draw either; a scene's table and paper are neither).
   */
  checkDrawn(width: number, height: number): void {
    if (this.painting) return;
    this.painting = probe_points(width, height).every(([x, y]) => {
      const [r, g, b, a] = this.context.getImageData(x, y, 1, 1).data;
      return a === 0 || (r === 0 && g === 0 && b === 0);
    });
  }

  /**
   * Paints the video's current decoded frame; a frame is skipped while the last one is still
   * being converted, and dropped when `current` says the playback moved on meanwhile.
   */
  paint(video: unknown, width: number, height: number, current: () => boolean): void {
    if (!this.painting || this.pending) return;
    this.pending = true;
    void this.read(video)
      .then((frame) => {
        if (frame === null || !current() || frame.width !== width || frame.height !== height) return;
        if (this.pixels === null || this.pixels.data.length !== width * height * 4) {
          this.pixels = this.context.createImageData(width, height);
        }
        write_decoded_frame_rgba(frame, this.pixels.data);
        this.context.putImageData(this.pixels, 0, 0);
      })
      .finally(() => {
        this.pending = false;
      });
  }
}

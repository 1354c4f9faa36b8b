// The small planes the sampler hands to every detector. Listeners only read them.

export interface FrameSample {
  width: number;
  height: number;
  /** One byte per pixel, row-major. */
  grayscale: Uint8Array;
  /** Two bytes per pixel, Cb then Cr, row-major; absent when a source gives luma only. */
  chroma?: Uint8Array;
  /** The sampler's monotonic clock, the same one the capture coordinator uses. */
  timestampMs: number;
}

export interface CapturedFrame {
  bytes: Uint8Array;
  width: number;
  height: number;
  mimeType: string;
  capturedAt: string;
}

// The canvases that the sampler, the encoders and the cropper draw on, made fresh by an
// injected factory.

export interface CanvasImageData {
  readonly data: Uint8ClampedArray;
}

export interface CanvasContext2D {
  drawImage(image: unknown, sx: number, sy: number, sw?: number, sh?: number, dx?: number, dy?: number, dw?: number, dh?: number): void;
  getImageData(x: number, y: number, width: number, height: number): CanvasImageData;
  createImageData(width: number, height: number): CanvasImageData;
  putImageData(data: CanvasImageData, x: number, y: number): void;
}

export interface FrameCanvas {
  width: number;
  height: number;
  getContext(kind: "2d", options?: { willReadFrequently?: boolean }): CanvasContext2D | null;
  toBlob(type: string, quality?: number): Promise<Blob | null | undefined>;
}

export type CanvasFactory = () => FrameCanvas;

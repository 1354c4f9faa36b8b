// The canvases that the sampler and the encoders draw on, made fresh by an injected factory.

export interface SamplerContext2D {
  drawImage(image: unknown, dx: number, dy: number, dw?: number, dh?: number): void;
  getImageData(x: number, y: number, width: number, height: number): { data: Uint8ClampedArray };
}

export interface FrameCanvas {
  width: number;
  height: number;
  getContext(kind: "2d", options?: { willReadFrequently?: boolean }): SamplerContext2D | null;
  toBlob(type: string, quality?: number): Promise<Blob | null | undefined>;
}

export type CanvasFactory = () => FrameCanvas;

// Decodes an encoded frame, cuts out (or rectifies) the receipt on a canvas and encodes
// the result. Every platform piece is injected; the bitmap is closed whatever happens.
import type { FrameCanvas } from "../camera/canvas_factory";
import type { Geometry } from "../detect/types";
import { CropMessage, crop_error } from "./crop_errors";
import type { CropResult, EncodedFrame } from "./crop_types";
import { warp_perspective, type PerspectiveRequest, type PerspectiveResult } from "./warp";

export interface DecodedBitmap {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface CanvasReceiptCropperOptions {
  /** Decodes encoded bytes of the given type (createImageBitmap in the page). */
  createBitmap?: (bytes: Uint8Array, mimeType: string) => Promise<DecodedBitmap>;
  createCanvas?: () => FrameCanvas;
  /** Encodes a canvas; default its toBlob with the type and the platform's default quality. */
  encoder?: (canvas: FrameCanvas, mimeType: string) => Promise<Blob | Uint8Array | null | undefined>;
  checkCurrent?: () => void;
  transformPerspective?: (request: PerspectiveRequest) => Promise<PerspectiveResult>;
}

async function default_encoder(canvas: FrameCanvas, mimeType: string): Promise<Blob | null | undefined> {
  return canvas.toBlob(mimeType);
}

// Every canvas here is read back (pixels for the warp, the encoder's bytes): they ask to be kept in
// memory rather than on the GPU, whose copies back each cost a wait.
export class CanvasReceiptCropper {
  constructor(private readonly options: CanvasReceiptCropperOptions) {}

  async crop(frame: EncodedFrame, geometry: Geometry, mimeType: string = frame.mimeType): Promise<CropResult> {
    this.check_current();
    const createCanvas = this.require_canvas();
    const bitmap = await this.decode(frame);
    try {
      this.check_current();
      const b = geometry.bounds;
      const sx = Math.max(0, Math.floor(b.x * bitmap.width));
      const sy = Math.max(0, Math.floor(b.y * bitmap.height));
      const sw = Math.max(1, Math.min(bitmap.width - sx, Math.floor(b.width * bitmap.width)));
      const sh = Math.max(1, Math.min(bitmap.height - sy, Math.floor(b.height * bitmap.height)));
      const canvas = createCanvas();
      canvas.width = sw;
      canvas.height = sh;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      if (context === null) throw crop_error(CropMessage.canvasUnavailable);
      context.drawImage(bitmap, sx, sy, sw, sh, 0, 0, sw, sh);
      return await this.encode(canvas, sw, sh, mimeType);
    } finally {
      bitmap.close();
    }
  }

  async cropPerspective(frame: EncodedFrame, geometry: Geometry, mimeType: string = frame.mimeType): Promise<CropResult> {
    if (geometry.corners === undefined || geometry.corners.length !== 4) return this.crop(frame, geometry, mimeType);
    this.check_current();
    const createCanvas = this.require_canvas();
    const bitmap = await this.decode(frame);
    let request: PerspectiveRequest;
    try {
      this.check_current();
      const source = createCanvas();
      source.width = bitmap.width;
      source.height = bitmap.height;
      const context = source.getContext("2d", { willReadFrequently: true });
      if (context === null) throw crop_error(CropMessage.canvasUnavailable);
      context.drawImage(bitmap, 0, 0);
      const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      request = { width: bitmap.width, height: bitmap.height, pixels, corners: geometry.corners };
    } finally {
      bitmap.close();
    }
    const transform = this.options.transformPerspective ?? (async (r: PerspectiveRequest) => warp_perspective(r));
    const result = await transform(request);
    this.check_current();
    const target = createCanvas();
    target.width = result.width;
    target.height = result.height;
    const context = target.getContext("2d", { willReadFrequently: true });
    if (context === null) throw crop_error(CropMessage.canvasUnavailable);
    const image = context.createImageData(result.width, result.height);
    image.data.set(result.pixels);
    context.putImageData(image, 0, 0);
    return this.encode(target, result.width, result.height, mimeType);
  }

  private check_current(): void {
    this.options.checkCurrent?.();
  }

  private require_canvas(): () => FrameCanvas {
    const createCanvas = this.options.createCanvas;
    if (createCanvas === undefined) throw crop_error(CropMessage.canvasUnavailable);
    return createCanvas;
  }

  private async decode(frame: EncodedFrame): Promise<DecodedBitmap> {
    const createBitmap = this.options.createBitmap;
    if (createBitmap === undefined) throw crop_error(CropMessage.canvasUnavailable);
    return createBitmap(frame.bytes, frame.mimeType);
  }

  private async encode(canvas: FrameCanvas, width: number, height: number, mimeType: string): Promise<CropResult> {
    const encoder = this.options.encoder ?? default_encoder;
    const encoded = await encoder(canvas, mimeType);
    if (encoded === null || encoded === undefined) throw crop_error(CropMessage.encodeFailed);
    const bytes = encoded instanceof Uint8Array ? encoded : new Uint8Array(await encoded.arrayBuffer());
    this.check_current();
    return { bytes, width, height, mimeType };
  }
}

// An RGBA raster with a trivial encoding (an 8-byte size header, then the pixels), so
// crop tests can check exactly which source pixels ended up in the output.
import type { CanvasContext2D, CanvasImageData, FrameCanvas } from "../../src/camera/canvas_factory";
import type { DecodedBitmap } from "../../src/crop/canvas_receipt_cropper";

export interface Raster {
  width: number;
  height: number;
  pixels: Uint8ClampedArray;
}

export function make_raster(width: number, height: number, paint: (x: number, y: number) => [number, number, number]): Raster {
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = paint(x, y);
      const i = (y * width + x) * 4;
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
      pixels[i + 3] = 255;
    }
  }
  return { width, height, pixels };
}

/** Encodes x and y into the colour so every pixel says where it came from. */
export function coordinate_raster(width: number, height: number): Raster {
  return make_raster(width, height, (x, y) => [x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)]);
}

export function encode_raster(raster: Raster): Uint8Array {
  const bytes = new Uint8Array(8 + raster.pixels.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, raster.width);
  view.setUint32(4, raster.height);
  bytes.set(raster.pixels, 8);
  return bytes;
}

export function decode_raster(bytes: Uint8Array): Raster {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0);
  const height = view.getUint32(4);
  return { width, height, pixels: new Uint8ClampedArray(bytes.slice(8, 8 + width * height * 4)) };
}

export class FakeBitmap implements DecodedBitmap {
  closed = false;
  constructor(readonly raster: Raster) {}
  get width(): number {
    return this.raster.width;
  }
  get height(): number {
    return this.raster.height;
  }
  close(): void {
    this.closed = true;
  }
}

class FakeContext implements CanvasContext2D {
  constructor(private readonly canvas: FakeCanvas) {}

  drawImage(image: unknown, sx: number, sy: number, sw?: number, sh?: number, dx = 0, dy = 0): void {
    const source = (image as FakeBitmap).raster;
    const width = sw ?? source.width;
    const height = sh ?? source.height;
    const target = this.canvas.raster();
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const s = ((sy + y) * source.width + (sx + x)) * 4;
        const t = ((dy + y) * target.width + (dx + x)) * 4;
        target.pixels.set(source.pixels.subarray(s, s + 4), t);
      }
    }
  }

  getImageData(x: number, y: number, width: number, height: number): CanvasImageData {
    const raster = this.canvas.raster();
    if (x !== 0 || y !== 0 || width !== raster.width || height !== raster.height) throw new Error("partial read");
    return { data: raster.pixels.slice() };
  }

  createImageData(width: number, height: number): CanvasImageData {
    return { data: new Uint8ClampedArray(width * height * 4) };
  }

  putImageData(data: CanvasImageData, x: number, y: number): void {
    if (x !== 0 || y !== 0) throw new Error("offset put");
    this.canvas.raster().pixels.set(data.data);
  }
}

export class FakeCanvas implements FrameCanvas {
  width = 300;
  height = 150;
  contextless = false;
  private pixels: Uint8ClampedArray | null = null;

  raster(): Raster {
    if (this.pixels === null || this.pixels.length !== this.width * this.height * 4) {
      this.pixels = new Uint8ClampedArray(this.width * this.height * 4);
    }
    return { width: this.width, height: this.height, pixels: this.pixels };
  }

  getContext(): CanvasContext2D | null {
    return this.contextless ? null : new FakeContext(this);
  }

  async toBlob(): Promise<Blob | null> {
    return new Blob([encode_raster(this.raster()) as Uint8Array<ArrayBuffer>]);
  }
}

export function fake_canvas_options() {
  const bitmaps: FakeBitmap[] = [];
  return {
    bitmaps,
    createBitmap: async (bytes: Uint8Array) => {
      const bitmap = new FakeBitmap(decode_raster(bytes));
      bitmaps.push(bitmap);
      return bitmap;
    },
    createCanvas: () => new FakeCanvas(),
  };
}

/** Byte equality without Vitest's element-by-element diff, which is slow on pictures. */
export function same_bytes(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

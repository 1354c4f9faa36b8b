// A VideoFrame as a decoder hands it out: planes of I420, NV12 or RGB bytes encoded from a
// picture, with a coded area larger than the visible one (filled with junk around it), and a
// record of whether it was closed.
import type { FrameColorSpace, PlaneLayout } from "../../src/camera/decoded_frame";
import type { VideoFrameLike } from "../../src/camera/video_frame_reader";

export type Rgb = readonly [number, number, number];
export type Picture = (x: number, y: number) => Rgb;

export interface FakeFrameSpec {
  format: string;
  width: number;
  height: number;
  picture: Picture;
  /** Junk pixels around the visible rectangle in the coded frame. */
  margin?: { x: number; y: number };
  colorSpace?: FrameColorSpace;
}

const WEIGHTS: Record<string, readonly [number, number]> = { bt709: [0.2126, 0.0722], smpte170m: [0.299, 0.114] };

function encode_yuv([r, g, b]: Rgb, colorSpace: FrameColorSpace): [number, number, number] {
  const [kr, kb] = WEIGHTS[colorSpace.matrix ?? "smpte170m"]!;
  const yn = (kr * r + (1 - kr - kb) * g + kb * b) / 255;
  const pb = (b / 255 - yn) / (2 * (1 - kb));
  const pr = (r / 255 - yn) / (2 * (1 - kr));
  const full = colorSpace.fullRange === true;
  const round = (v: number) => Math.max(0, Math.min(255, Math.round(v)));
  return full
    ? [round(yn * 255), round(128 + pb * 255), round(128 + pr * 255)]
    : [round(16 + yn * 219), round(128 + pb * 224), round(128 + pr * 224)];
}

/** Junk outside the visible rectangle: a colour far from any picture under test. */
const JUNK: Rgb = [255, 0, 255];

export class FakeVideoFrame implements VideoFrameLike {
  readonly format: string;
  readonly codedWidth: number;
  readonly codedHeight: number;
  readonly visibleRect: { x: number; y: number; width: number; height: number };
  readonly colorSpace: FrameColorSpace;
  closed = false;
  copyFails = false;
  private readonly planes: { bytes: Uint8Array; stride: number; rows: number }[];

  constructor(spec: FakeFrameSpec) {
    const margin = spec.margin ?? { x: 0, y: 0 };
    this.format = spec.format;
    this.colorSpace = spec.colorSpace ?? { matrix: "smpte170m", fullRange: false };
    // Chroma subsampling needs an even origin.
    this.visibleRect = { x: margin.x * 2, y: margin.y * 2, width: spec.width, height: spec.height };
    this.codedWidth = spec.width + margin.x * 4;
    this.codedHeight = spec.height + margin.y * 4;
    const coded = (x: number, y: number): Rgb => {
      const vx = x - this.visibleRect.x;
      const vy = y - this.visibleRect.y;
      return vx < 0 || vy < 0 || vx >= spec.width || vy >= spec.height ? JUNK : spec.picture(vx, vy);
    };
    this.planes = this.encode(coded);
  }

  private encode(coded: Picture): { bytes: Uint8Array; stride: number; rows: number }[] {
    const w = this.codedWidth;
    const h = this.codedHeight;
    if (this.format === "RGBA" || this.format === "BGRX") {
      const bytes = new Uint8Array(w * h * 4);
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
        const [r, g, b] = coded(x, y);
        bytes.set(this.format === "RGBA" ? [r, g, b, 255] : [b, g, r, 0], (y * w + x) * 4);
      }
      return [{ bytes, stride: w * 4, rows: h }];
    }
    const cw = Math.ceil(w / 2);
    const ch = Math.ceil(h / 2);
    const luma = new Uint8Array(w * h);
    const u = new Uint8Array(cw * ch);
    const v = new Uint8Array(cw * ch);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) luma[y * w + x] = encode_yuv(coded(x, y), this.colorSpace)[0];
    // Chroma of the top left pixel of each 2 × 2 block: the pictures under test are flat there.
    for (let y = 0; y < ch; y++) for (let x = 0; x < cw; x++) {
      const [, cb, cr] = encode_yuv(coded(x * 2, y * 2), this.colorSpace);
      u[y * cw + x] = cb;
      v[y * cw + x] = cr;
    }
    if (this.format === "NV12") {
      const uv = new Uint8Array(cw * 2 * ch);
      for (let i = 0; i < cw * ch; i++) {
        uv[i * 2] = u[i]!;
        uv[i * 2 + 1] = v[i]!;
      }
      return [{ bytes: luma, stride: w, rows: h }, { bytes: uv, stride: cw * 2, rows: ch }];
    }
    return [{ bytes: luma, stride: w, rows: h }, { bytes: u, stride: cw, rows: ch }, { bytes: v, stride: cw, rows: ch }];
  }

  /** Bytes per pixel and subsampling of plane i, for copying the visible rectangle. */
  private plane_geometry(index: number): { bytesPerPixel: number; shift: number } {
    if (this.planes.length === 1) return { bytesPerPixel: 4, shift: 0 };
    if (index === 0) return { bytesPerPixel: 1, shift: 0 };
    return { bytesPerPixel: this.format === "NV12" ? 2 : 1, shift: 1 };
  }

  private visible_planes(): { stride: number; rows: number; start: number; source: number; sourceStride: number; plane: Uint8Array }[] {
    let start = 0;
    return this.planes.map((plane, index) => {
      const { bytesPerPixel, shift } = this.plane_geometry(index);
      const columns = Math.ceil(this.visibleRect.width / (1 << shift));
      const rows = Math.ceil(this.visibleRect.height / (1 << shift));
      // Padded rows, as decoders lay them out.
      const stride = columns * bytesPerPixel + 3;
      const source = (this.visibleRect.y >> shift) * plane.stride + (this.visibleRect.x >> shift) * bytesPerPixel;
      const entry = { stride, rows, start, source, sourceStride: plane.stride, plane: plane.bytes, width: columns * bytesPerPixel };
      start += stride * rows + 5;
      return entry;
    });
  }

  allocationSize(): number {
    const planes = this.visible_planes();
    const last = planes[planes.length - 1]!;
    return last.start + last.stride * last.rows;
  }

  async copyTo(destination: Uint8Array): Promise<PlaneLayout[]> {
    if (this.closed) throw new Error("InvalidStateError: closed");
    if (this.copyFails) throw new Error("copy failed");
    const planes = this.visible_planes();
    for (const p of planes) {
      const width = Math.min(p.stride - 3, p.sourceStride);
      for (let row = 0; row < p.rows; row++) {
        destination.set(p.plane.subarray(p.source + row * p.sourceStride, p.source + row * p.sourceStride + width), p.start + row * p.stride);
      }
    }
    return planes.map((p) => ({ offset: p.start, stride: p.stride }));
  }

  close(): void {
    this.closed = true;
  }
}

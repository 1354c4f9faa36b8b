// A video frame as the decoder handed it out (planes of YUV or RGB bytes), turned into the
// detectors' small luma and chroma sample or into full-size RGBA for a still. Some platforms
// decode a large video but draw nothing of it into a canvas; this is the way round the canvas.
import { put_luma_chroma, type LumaChroma } from "./luma_chroma";

export interface PlaneLayout {
  offset: number;
  stride: number;
}

export interface FrameColorSpace {
  matrix?: string | null;
  fullRange?: boolean | null;
}

export const DECODED_FORMATS = ["I420", "I420A", "NV12", "RGBA", "RGBX", "BGRA", "BGRX"] as const;
export type DecodedFormat = (typeof DECODED_FORMATS)[number];

export function is_decoded_format(format: unknown): format is DecodedFormat {
  return (DECODED_FORMATS as readonly unknown[]).includes(format);
}

/** The visible picture only: plane 0 starts at its top left corner. */
export interface DecodedFrame {
  format: DecodedFormat;
  width: number;
  height: number;
  data: Uint8Array;
  layout: readonly PlaneLayout[];
  colorSpace: FrameColorSpace;
}

/** Reads the frame a video shows now; null when the platform gives none, with the reason told to `onFailure`. */
export type VideoFrameReader = (video: unknown, onFailure?: (reason: string) => void) => Promise<DecodedFrame | null>;

/** Luma weights of the YUV matrices (Kr, Kb); an unnamed matrix is BT.601, as video decoders assume. */
const MATRIX_WEIGHTS: Readonly<Record<string, readonly [number, number]>> = {
  bt709: [0.2126, 0.0722],
  bt470bg: [0.299, 0.114],
  smpte170m: [0.299, 0.114],
  "bt2020-ncl": [0.2627, 0.0593],
};

/** Fills `rgb` (0–255) with the mean colour of the source box [x0, x1) × [y0, y1). */
type BoxReader = (x0: number, x1: number, y0: number, y1: number, rgb: Float64Array) => void;

function clamp_unit(value: number): number {
  return value < 0 ? 0 : value > 1 ? 1 : value;
}

/** YUV (of the frame's matrix and range) to RGB 0–255, written into `rgb`. */
type YuvToRgb = (y: number, u: number, v: number, rgb: Float64Array) => void;

function yuv_to_rgb(colorSpace: FrameColorSpace): YuvToRgb {
  const [kr, kb] = MATRIX_WEIGHTS[colorSpace.matrix ?? ""] ?? MATRIX_WEIGHTS["smpte170m"]!;
  const kg = 1 - kr - kb;
  const full = colorSpace.fullRange === true;
  const lumaScale = full ? 1 / 255 : 1 / 219;
  const lumaBase = full ? 0 : 16;
  const chromaScale = full ? 1 / 255 : 1 / 224;
  return (y, u, v, rgb) => {
    const yn = (y - lumaBase) * lumaScale;
    const pb = (u - 128) * chromaScale;
    const pr = (v - 128) * chromaScale;
    const r = yn + 2 * (1 - kr) * pr;
    const b = yn + 2 * (1 - kb) * pb;
    const g = (yn - kr * r - kb * b) / kg;
    rgb[0] = clamp_unit(r) * 255;
    rgb[1] = clamp_unit(g) * 255;
    rgb[2] = clamp_unit(b) * 255;
  };
}

/** Where a YUV frame's planes are: chroma at half resolution, planar (I420) or interleaved (NV12). */
function yuv_planes(frame: DecodedFrame) {
  const interleaved = frame.format === "NV12";
  const u = frame.layout[1]!;
  return {
    luma: frame.layout[0]!,
    u,
    v: interleaved ? u : frame.layout[2]!,
    step: interleaved ? 2 : 1,
    vShift: interleaved ? 1 : 0,
  };
}

function yuv_box_reader(frame: DecodedFrame): BoxReader {
  const convert = yuv_to_rgb(frame.colorSpace);
  const { data } = frame;
  const { luma, u, v, step, vShift } = yuv_planes(frame);
  return (x0, x1, y0, y1, rgb) => {
    let sumY = 0;
    for (let y = y0; y < y1; y += 1) {
      const row = luma.offset + y * luma.stride;
      for (let x = x0; x < x1; x += 1) sumY += data[row + x]!;
    }
    const cx0 = x0 >> 1;
    const cx1 = Math.max(cx0 + 1, (x1 + 1) >> 1);
    const cy0 = y0 >> 1;
    const cy1 = Math.max(cy0 + 1, (y1 + 1) >> 1);
    let sumU = 0;
    let sumV = 0;
    for (let y = cy0; y < cy1; y += 1) {
      const uRow = u.offset + y * u.stride;
      const vRow = v.offset + y * v.stride + vShift;
      for (let x = cx0; x < cx1; x += 1) {
        sumU += data[uRow + x * step]!;
        sumV += data[vRow + x * step]!;
      }
    }
    const chromaCount = (cx1 - cx0) * (cy1 - cy0);
    convert(sumY / ((x1 - x0) * (y1 - y0)), sumU / chromaCount, sumV / chromaCount, rgb);
  };
}

function rgb_box_reader(frame: DecodedFrame): BoxReader {
  const { data } = frame;
  const { offset, stride } = frame.layout[0]!;
  const red = frame.format.startsWith("BGR") ? 2 : 0;
  const blue = 2 - red;
  return (x0, x1, y0, y1, rgb) => {
    let r = 0;
    let g = 0;
    let b = 0;
    for (let y = y0; y < y1; y += 1) {
      const row = offset + y * stride;
      for (let x = x0; x < x1; x += 1) {
        const at = row + x * 4;
        r += data[at + red]!;
        g += data[at + 1]!;
        b += data[at + blue]!;
      }
    }
    const count = (x1 - x0) * (y1 - y0);
    rgb[0] = r / count;
    rgb[1] = g / count;
    rgb[2] = b / count;
  };
}

function is_yuv(frame: DecodedFrame): boolean {
  return frame.format.startsWith("I420") || frame.format === "NV12";
}

function box_reader(frame: DecodedFrame): BoxReader {
  return is_yuv(frame) ? yuv_box_reader(frame) : rgb_box_reader(frame);
}

/** Start of each target cell along one axis, and the end of the last: every cell at least one source pixel. */
function cell_edges(source: number, target: number): Int32Array {
  const edges = new Int32Array(target + 1);
  for (let i = 0; i <= target; i += 1) edges[i] = Math.min(source, Math.floor((i * source) / target));
  return edges;
}

/** The frame scaled to width × height, each sample pixel the mean of the source pixels it covers. */
export function sample_decoded_frame(frame: DecodedFrame, width: number, height: number): LumaChroma {
  const read = box_reader(frame);
  const columns = cell_edges(frame.width, width);
  const rows = cell_edges(frame.height, height);
  const planes: LumaChroma = { grayscale: new Uint8Array(width * height), chroma: new Uint8Array(width * height * 2) };
  const rgb = new Float64Array(3);
  for (let y = 0; y < height; y += 1) {
    const y0 = Math.min(rows[y]!, frame.height - 1);
    const y1 = Math.max(y0 + 1, rows[y + 1]!);
    for (let x = 0; x < width; x += 1) {
      const x0 = Math.min(columns[x]!, frame.width - 1);
      read(x0, Math.max(x0 + 1, columns[x + 1]!), y0, y1, rgb);
      put_luma_chroma(rgb[0]!, rgb[1]!, rgb[2]!, planes, y * width + x);
    }
  }
  return planes;
}

/** The whole frame as opaque RGBA, written into `target` (width × height × 4 bytes). */
export function write_decoded_frame_rgba(frame: DecodedFrame, target: Uint8ClampedArray): void {
  const rgb = new Float64Array(3);
  if (frame.format === "RGBA" || frame.format === "RGBX") {
    // Rows copied as they are (a canvas read back is one), only the alpha made opaque.
    const { offset, stride } = frame.layout[0]!;
    const rowBytes = frame.width * 4;
    for (let y = 0; y < frame.height; y += 1) {
      target.set(frame.data.subarray(offset + y * stride, offset + y * stride + rowBytes), y * rowBytes);
    }
    for (let at = 3; at < target.length; at += 4) target[at] = 255;
    return;
  }
  if (!is_yuv(frame)) {
    const read = box_reader(frame);
    for (let y = 0, at = 0; y < frame.height; y += 1) {
      for (let x = 0; x < frame.width; x += 1, at += 4) {
        read(x, x + 1, y, y + 1, rgb);
        target.set(rgb, at);
        target[at + 3] = 255;
      }
    }
    return;
  }
  // A still is millions of pixels: one pass over the planes, without the box reader's sums.
  const convert = yuv_to_rgb(frame.colorSpace);
  const { data } = frame;
  const { luma, u, v, step, vShift } = yuv_planes(frame);
  for (let y = 0, at = 0; y < frame.height; y += 1) {
    const lumaRow = luma.offset + y * luma.stride;
    const uRow = u.offset + (y >> 1) * u.stride;
    const vRow = v.offset + (y >> 1) * v.stride + vShift;
    for (let x = 0; x < frame.width; x += 1, at += 4) {
      const chroma = (x >> 1) * step;
      convert(data[lumaRow + x]!, data[uRow + chroma]!, data[vRow + chroma]!, rgb);
      target[at] = rgb[0]!;
      target[at + 1] = rgb[1]!;
      target[at + 2] = rgb[2]!;
      target[at + 3] = 255;
    }
  }
}

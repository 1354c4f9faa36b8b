// Sobel magnitude and the binary edge masks the paper detector searches. Each pass can write
// into a buffer kept from the previous frame (`EdgeBuffers`), so that a detector running on
// every sample does not make new frame-sized arrays each time.

/** The per-frame arrays of the detector for one frame size, made once and reused. */
export class EdgeBuffers {
  width = 0;
  height = 0;
  magnitude = new Float32Array(0);
  mask = new Uint8Array(0);
  dilated = new Uint8Array(0);
  closed = new Uint8Array(0);
  seen = new Uint8Array(0);
  stack = new Int32Array(0);
  rowMin = new Int32Array(0);
  rowMax = new Int32Array(0);

  /** Sizes the arrays for a frame; they are made anew only when the size changes. */
  fit(width: number, height: number): this {
    if (width === this.width && height === this.height) return this;
    const size = width * height;
    this.width = width;
    this.height = height;
    this.magnitude = new Float32Array(size);
    this.mask = new Uint8Array(size);
    this.dilated = new Uint8Array(size);
    this.closed = new Uint8Array(size);
    this.seen = new Uint8Array(size);
    this.stack = new Int32Array(size);
    this.rowMin = new Int32Array(height).fill(width);
    this.rowMax = new Int32Array(height).fill(-1);
    return this;
  }
}

/**
 * The magnitude of interior pixels; the border stays 0. Written into `out` when given (of the
 * frame's size, its border 0 as made).
 */
export function sobel_magnitude(
  luma: ArrayLike<number>,
  width: number,
  height: number,
  out: Float32Array = new Float32Array(width * height),
): Float32Array {
  const magnitude = out;
  for (let y = 1; y < height - 1; y += 1) {
    const above = (y - 1) * width;
    const row = y * width;
    const below = (y + 1) * width;
    for (let x = 1; x < width - 1; x += 1) {
      const tl = luma[above + x - 1]!;
      const tc = luma[above + x]!;
      const tr = luma[above + x + 1]!;
      const ml = luma[row + x - 1]!;
      const mr = luma[row + x + 1]!;
      const bl = luma[below + x - 1]!;
      const bc = luma[below + x]!;
      const br = luma[below + x + 1]!;
      const gx = -tl + tr - 2 * ml + 2 * mr - bl + br;
      const gy = -tl - 2 * tc - tr + bl + 2 * bc + br;
      magnitude[row + x] = Math.sqrt(gx * gx + gy * gy);
    }
  }
  return magnitude;
}

/** Interior pixels whose magnitude is above the threshold (written into `out` as for Sobel). */
export function edge_mask(
  magnitude: Float32Array,
  width: number,
  height: number,
  threshold: number,
  out: Uint8Array = new Uint8Array(width * height),
): Uint8Array {
  for (let y = 1; y < height - 1; y += 1) {
    for (let x = 1, i = y * width + 1; x < width - 1; x += 1, i += 1) {
      out[i] = magnitude[i]! > threshold ? 1 : 0;
    }
  }
  return out;
}

function interior_3x3(mask: Uint8Array, width: number, height: number, all: boolean, out: Uint8Array): Uint8Array {
  for (let y = 1; y < height - 1; y += 1) {
    for (let x = 1; x < width - 1; x += 1) {
      let hits = 0;
      for (let dy = -1; dy <= 1; dy += 1) {
        const base = (y + dy) * width + x;
        hits += mask[base - 1]! + mask[base]! + mask[base + 1]!;
      }
      out[y * width + x] = (all ? hits === 9 : hits > 0) ? 1 : 0;
    }
  }
  return out;
}

/** A 3 × 3 dilation then a 3 × 3 erosion over interior pixels, others counting as 0. */
export function close_mask(mask: Uint8Array, width: number, height: number, buffers?: EdgeBuffers): Uint8Array {
  const size = width * height;
  const dilated = buffers?.dilated ?? new Uint8Array(size);
  const closed = buffers?.closed ?? new Uint8Array(size);
  return interior_3x3(interior_3x3(mask, width, height, false, dilated), width, height, true, closed);
}

// The light level round every pixel of a luma plane. Paper under uneven light (a lamp to one
// side, a shadow across it, dim warm light) is a tenth to a third darker at one end than at
// the other, so a single threshold over the frame cuts it in two; measured against the light
// round it, it stays whole.

/** The frame's bright level is its luma at this percentile, so a glint does not set it. */
const BRIGHT_PERCENTILE = 0.99;

/** The frame's bright level: the luma that 99 % of its pixels do not exceed. */
export function bright_level(luma: ArrayLike<number>): number {
  const histogram = new Uint32Array(256);
  for (let i = 0; i < luma.length; i += 1) histogram[luma[i]!]! += 1;
  const wanted = Math.max(1, Math.ceil(luma.length * BRIGHT_PERCENTILE));
  let running = 0;
  for (let v = 0; v < 256; v += 1) {
    running += histogram[v]!;
    if (running >= wanted) return v;
  }
  return 255;
}

/** Paper at or above this bright level counts as fully lit. */
const FULL_LIGHT = 200;
/** The least light scale: below it sensor noise, not the picture, would set the steps that count. */
const MIN_LIGHT_SCALE = 0.3;

/**
 * How lit the frame is, 0.3..1, from its bright level: luma steps (an outline, a stroke of print)
 * shrink in proportion to the light, so thresholds on them are scaled by it.
 */
export function light_scale(bright: number): number {
  return Math.max(MIN_LIGHT_SCALE, Math.min(1, bright / FULL_LIGHT));
}

/** Blocks across a 320-pixel sample are 8 pixels wide; a smaller sample has smaller blocks. */
const BLOCKS_ACROSS = 40;
const MIN_BLOCK = 4;
/** Each block's level is the brightest of its own and its neighbours this many blocks away. */
const REACH = 1;

/** The work arrays, made once per size and reused. */
export class EnvelopeBuffers {
  width = 0;
  height = 0;
  level = new Float32Array(0);
  private blocksA = new Float32Array(0);
  private blocksB = new Float32Array(0);

  fit(width: number, height: number): this {
    if (width === this.width && height === this.height) return this;
    this.width = width;
    this.height = height;
    this.level = new Float32Array(width * height);
    const block = block_size(width);
    const count = Math.ceil(width / block) * Math.ceil(height / block);
    this.blocksA = new Float32Array(count);
    this.blocksB = new Float32Array(count);
    return this;
  }

  blocks(): [Float32Array, Float32Array] {
    return [this.blocksA, this.blocksB];
  }
}

function block_size(width: number): number {
  return Math.max(MIN_BLOCK, Math.round(width / BLOCKS_ACROSS));
}

/**
 * Fills `buffers.level` (which `fit` sized) with the local light level: the brightest luma of
 * each block, spread REACH blocks each way, interpolated between block centres.
 */
export function light_envelope(luma: ArrayLike<number>, width: number, height: number, buffers: EnvelopeBuffers): Float32Array {
  buffers.fit(width, height);
  const block = block_size(width);
  const bw = Math.ceil(width / block);
  const bh = Math.ceil(height / block);
  const [brightest, spread] = buffers.blocks();
  brightest.fill(0);
  for (let y = 0; y < height; y += 1) {
    const row = Math.floor(y / block) * bw;
    for (let x = 0, i = y * width; x < width; x += 1, i += 1) {
      const b = row + Math.floor(x / block);
      const v = luma[i]!;
      if (v > brightest[b]!) brightest[b] = v;
    }
  }
  // Separable maximum: across into `spread`, then down back into `brightest`.
  for (let by = 0; by < bh; by += 1) {
    for (let bx = 0; bx < bw; bx += 1) {
      let most = 0;
      for (let k = Math.max(0, bx - REACH); k <= Math.min(bw - 1, bx + REACH); k += 1) most = Math.max(most, brightest[by * bw + k]!);
      spread[by * bw + bx] = most;
    }
  }
  for (let by = 0; by < bh; by += 1) {
    for (let bx = 0; bx < bw; bx += 1) {
      let most = 0;
      for (let k = Math.max(0, by - REACH); k <= Math.min(bh - 1, by + REACH); k += 1) most = Math.max(most, spread[k * bw + bx]!);
      brightest[by * bw + bx] = most;
    }
  }
  const level = buffers.level;
  for (let y = 0; y < height; y += 1) {
    const fy = Math.min(bh - 1, Math.max(0, (y + 0.5) / block - 0.5));
    const y0 = Math.floor(fy);
    const y1 = Math.min(bh - 1, y0 + 1);
    const ty = fy - y0;
    for (let x = 0; x < width; x += 1) {
      const fx = Math.min(bw - 1, Math.max(0, (x + 0.5) / block - 0.5));
      const x0 = Math.floor(fx);
      const x1 = Math.min(bw - 1, x0 + 1);
      const tx = fx - x0;
      const top = brightest[y0 * bw + x0]! * (1 - tx) + brightest[y0 * bw + x1]! * tx;
      const bottom = brightest[y1 * bw + x0]! * (1 - tx) + brightest[y1 * bw + x1]! * tx;
      level[y * width + x] = top * (1 - ty) + bottom * ty;
    }
  }
  return level;
}

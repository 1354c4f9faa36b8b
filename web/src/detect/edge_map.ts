// Sobel magnitude and the binary edge masks the paper detector searches.

export function sobel_magnitude(luma: ArrayLike<number>, width: number, height: number): Float32Array {
  const magnitude = new Float32Array(width * height);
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

/** Interior pixels whose magnitude is above the threshold. */
export function edge_mask(magnitude: Float32Array, width: number, height: number, threshold: number): Uint8Array {
  const mask = new Uint8Array(width * height);
  for (let y = 1; y < height - 1; y += 1) {
    for (let x = 1, i = y * width + 1; x < width - 1; x += 1, i += 1) {
      if (magnitude[i]! > threshold) mask[i] = 1;
    }
  }
  return mask;
}

function interior_3x3(mask: Uint8Array, width: number, height: number, all: boolean): Uint8Array {
  const out = new Uint8Array(width * height);
  for (let y = 1; y < height - 1; y += 1) {
    for (let x = 1; x < width - 1; x += 1) {
      let hits = 0;
      for (let dy = -1; dy <= 1; dy += 1) {
        const base = (y + dy) * width + x;
        hits += mask[base - 1]! + mask[base]! + mask[base + 1]!;
      }
      if (all ? hits === 9 : hits > 0) out[y * width + x] = 1;
    }
  }
  return out;
}

/** A 3 × 3 dilation then a 3 × 3 erosion over interior pixels, others counting as 0. */
export function close_mask(mask: Uint8Array, width: number, height: number): Uint8Array {
  return interior_3x3(interior_3x3(mask, width, height, false), width, height, true);
}

// RGB to luma and chroma planes (BT.601 full range), rounded halves up and clamped.

export interface LumaChroma {
  grayscale: Uint8Array;
  chroma: Uint8Array;
}

function to_byte(value: number): number {
  const rounded = Math.floor(value + 0.5);
  return rounded < 0 ? 0 : rounded > 255 ? 255 : rounded;
}

/** Writes pixel `index` of both planes from one RGB colour (channels 0–255, fractions allowed). */
export function put_luma_chroma(r: number, g: number, b: number, planes: LumaChroma, index: number): void {
  planes.grayscale[index] = to_byte(0.299 * r + 0.587 * g + 0.114 * b);
  planes.chroma[index * 2] = to_byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  planes.chroma[index * 2 + 1] = to_byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}

export function to_luma_chroma(rgba: ArrayLike<number>, width: number, height: number): LumaChroma {
  const count = width * height;
  const planes: LumaChroma = { grayscale: new Uint8Array(count), chroma: new Uint8Array(count * 2) };
  for (let i = 0; i < count; i += 1) put_luma_chroma(rgba[i * 4]!, rgba[i * 4 + 1]!, rgba[i * 4 + 2]!, planes, i);
  return planes;
}

/** Luma only, for decoders that need no chroma (the paper gate). */
export function to_luma(rgba: ArrayLike<number>, width: number, height: number): Uint8Array {
  const count = width * height;
  const grayscale = new Uint8Array(count);
  for (let i = 0; i < count; i += 1) {
    grayscale[i] = to_byte(0.299 * rgba[i * 4]! + 0.587 * rgba[i * 4 + 1]! + 0.114 * rgba[i * 4 + 2]!);
  }
  return grayscale;
}

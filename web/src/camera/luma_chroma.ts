// RGBA to luma and chroma planes (BT.601 full range), rounded halves up and clamped.

export interface LumaChroma {
  grayscale: Uint8Array;
  chroma: Uint8Array;
}

function to_byte(value: number): number {
  const rounded = Math.floor(value + 0.5);
  return rounded < 0 ? 0 : rounded > 255 ? 255 : rounded;
}

export function to_luma_chroma(rgba: ArrayLike<number>, width: number, height: number): LumaChroma {
  const count = width * height;
  const grayscale = new Uint8Array(count);
  const chroma = new Uint8Array(count * 2);
  for (let i = 0; i < count; i += 1) {
    const r = rgba[i * 4]!;
    const g = rgba[i * 4 + 1]!;
    const b = rgba[i * 4 + 2]!;
    grayscale[i] = to_byte(0.299 * r + 0.587 * g + 0.114 * b);
    chroma[i * 2] = to_byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
    chroma[i * 2 + 1] = to_byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
  }
  return { grayscale, chroma };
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

// Writes camera scenes as YUV4MPEG2 (4:2:0) files, which Chromium's fake camera plays in
// a loop as if a camera showed them.
import { writeFileSync } from "node:fs";
import { to_luma_chroma } from "../../src/camera/luma_chroma";

export function y4m_bytes(width: number, height: number, frames: readonly Uint8ClampedArray[], fps = 5): Buffer {
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F${fps}:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n`);
  const cw = Math.ceil(width / 2);
  const ch = Math.ceil(height / 2);
  const parts: Buffer[] = [header];
  for (const rgba of frames) {
    const { grayscale, chroma } = to_luma_chroma(rgba, width, height);
    const u = Buffer.alloc(cw * ch);
    const v = Buffer.alloc(cw * ch);
    for (let y = 0; y < ch; y += 1) {
      for (let x = 0; x < cw; x += 1) {
        const i = Math.min(height - 1, y * 2) * width + Math.min(width - 1, x * 2);
        u[y * cw + x] = chroma[i * 2]!;
        v[y * cw + x] = chroma[i * 2 + 1]!;
      }
    }
    parts.push(Buffer.from("FRAME\n"), Buffer.from(grayscale), u, v);
  }
  return Buffer.concat(parts);
}

export function write_y4m(path: string, width: number, height: number, frames: readonly Uint8ClampedArray[], fps = 5): void {
  writeFileSync(path, y4m_bytes(width, height, frames, fps));
}

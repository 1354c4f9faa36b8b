import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { scene_frame, write_webm, write_y4m } from '../support/scenes';

const dir = mkdtempSync(path.join(tmpdir(), 'kestrova-scenes-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('scene makers', () => {
  it('write YUV4MPEG2 frames of the right size', () => {
    const file = path.join(dir, 'usb-receipt.y4m');
    write_y4m(file, 'still-receipt', { width: 64, height: 48, frames: 3 });
    const bytes = readFileSync(file);
    const header = 'YUV4MPEG2 W64 H48 F15:1 Ip A1:1 C420jpeg\n';
    expect(bytes.subarray(0, header.length).toString()).toBe(header);
    expect(bytes.length).toBe(header.length + 3 * ('FRAME\n'.length + 64 * 48 * 1.5));
  });

  it('show the hand only before the receipt lies still, and no receipt on the empty table', () => {
    const sum = (kind: Parameters<typeof scene_frame>[0], i: number) => scene_frame(kind, i, 64, 48, 4).y.reduce((a, b) => a + b, 0);
    expect(sum('hand-then-receipt', 1)).not.toBe(sum('still-receipt', 1));
    expect(sum('hand-then-receipt', 5)).toBe(sum('still-receipt', 5));
    expect(sum('empty-table', 0)).toBeLessThan(sum('still-receipt', 0));
  });

  it('encode a VP8 WebM with GStreamer', () => {
    const file = path.join(dir, 'receipt.webm');
    write_webm(file, 'hand-then-receipt', { width: 160, height: 120, frames: 8, handFrames: 4 });
    expect(readFileSync(file).subarray(0, 4)).toEqual(Buffer.from([0x1a, 0x45, 0xdf, 0xa3]));
  }, 60_000);
});

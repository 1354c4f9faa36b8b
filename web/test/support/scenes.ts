// Camera scenes made at test time: YUV4MPEG2 files that Chromium plays as a fake camera
// (--use-file-for-fake-video-capture; name the file after the device, e.g. usb-receipt.y4m)
// and VP8 WebM files for the test-video cameras, encoded by GStreamer.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

export type SceneKind = 'still-receipt' | 'hand-then-receipt' | 'empty-table';

export interface SceneOptions {
  width?: number;
  height?: number;
  fps?: number;
  frames?: number;
  /** Frames the hand moves over the table before the receipt lies still. */
  handFrames?: number;
}

interface Plane { y: Uint8Array; u: Uint8Array; v: Uint8Array }

function blank(width: number, height: number, luma: number, cb: number, cr: number): Plane {
  const chroma = (width / 2) * (height / 2);
  return { y: new Uint8Array(width * height).fill(luma), u: new Uint8Array(chroma).fill(cb), v: new Uint8Array(chroma).fill(cr) };
}

function fill_rect(frame: Plane, width: number, x0: number, y0: number, w: number, h: number, luma: number, cb = 128, cr = 128): void {
  for (let y = Math.max(0, y0); y < y0 + h; y++) {
    for (let x = Math.max(0, x0); x < x0 + w && x < width; x++) {
      frame.y[y * width + x] = luma;
      if (y % 2 === 0 && x % 2 === 0) {
        frame.u[(y / 2) * (width / 2) + x / 2] = cb;
        frame.v[(y / 2) * (width / 2) + x / 2] = cr;
      }
    }
  }
}

// A white receipt, a little tilted in placement only, with dark lines of "text".
function draw_receipt(frame: Plane, width: number, height: number): void {
  const w = Math.round(width * 0.32);
  const h = Math.round(height * 0.7);
  const x0 = Math.round((width - w) / 2);
  const y0 = Math.round((height - h) / 2);
  fill_rect(frame, width, x0, y0, w, h, 235);
  for (let line = y0 + 12; line < y0 + h - 12; line += 10) {
    fill_rect(frame, width, x0 + 10, line, Math.round(w * (0.4 + ((line * 7) % 40) / 100)), 3, 40);
  }
}

export function scene_frame(kind: SceneKind, index: number, width: number, height: number, handFrames: number): Plane {
  const frame = blank(width, height, 70, 120, 135); // a brown-grey table
  if (kind === 'empty-table') return frame;
  draw_receipt(frame, width, height);
  if (kind === 'hand-then-receipt' && index < handFrames) {
    const x = Math.round((index / handFrames) * width) - 60;
    fill_rect(frame, width, x, Math.round(height * 0.3), 120, 90, 160, 110, 160);
  }
  return frame;
}

export function write_y4m(path: string, kind: SceneKind, options: SceneOptions = {}): void {
  const { width = 640, height = 480, fps = 15, frames = 30, handFrames = 15 } = options;
  const parts: Uint8Array[] = [Buffer.from(`YUV4MPEG2 W${width} H${height} F${fps}:1 Ip A1:1 C420jpeg\n`)];
  for (let i = 0; i < frames; i++) {
    const frame = scene_frame(kind, i, width, height, handFrames);
    parts.push(Buffer.from('FRAME\n'), frame.y, frame.u, frame.v);
  }
  writeFileSync(path, Buffer.concat(parts));
}

/** A VP8 WebM of the scene (for the test-video cameras). */
export function write_webm(path: string, kind: SceneKind, options: SceneOptions = {}): void {
  const raw = `${path}.y4m`;
  write_y4m(raw, kind, options);
  execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${raw}`, '!', 'y4mdec', '!', 'videoconvert', '!',
    'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${path}`], { stdio: 'pipe', timeout: 60_000 });
}

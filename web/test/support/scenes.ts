// Camera scenes made at test time: YUV4MPEG2 files that Chromium plays as a fake camera
// (--use-file-for-fake-video-capture; name the file after the device, e.g. usb-receipt.y4m)
// and VP8 WebM files for the test-video cameras, encoded by GStreamer. The pictures come from
// receipt_scenes.ts, so the files show what the detector units see.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { to_luma_chroma } from '../../src/camera/luma_chroma';
import { render_rgba, upright_receipt, type SceneSpec } from './receipt_scenes';

export type SceneKind = 'still-receipt' | 'hand-then-receipt' | 'empty-table';

export interface SceneOptions {
  width?: number;
  height?: number;
  fps?: number;
  frames?: number;
  /** Frames the hand moves over the table before the receipt lies still. */
  handFrames?: number;
}

/** One 4:2:0 frame: full-size luma, chroma planes of half width and height (rounded up). */
export interface Plane { y: Uint8Array; u: Uint8Array; v: Uint8Array }

export function plane_of_rgba(rgba: Uint8ClampedArray, width: number, height: number): Plane {
  const { grayscale, chroma } = to_luma_chroma(rgba, width, height);
  const cw = Math.ceil(width / 2);
  const ch = Math.ceil(height / 2);
  const u = new Uint8Array(cw * ch);
  const v = new Uint8Array(cw * ch);
  for (let y = 0; y < ch; y++) {
    for (let x = 0; x < cw; x++) {
      const i = Math.min(height - 1, y * 2) * width + Math.min(width - 1, x * 2);
      u[y * cw + x] = chroma[i * 2]!;
      v[y * cw + x] = chroma[i * 2 + 1]!;
    }
  }
  return { y: grayscale, u, v };
}

function scene_spec(kind: SceneKind, index: number, width: number, height: number, handFrames: number): SceneSpec {
  if (kind === 'empty-table') return { width, height };
  const spec: SceneSpec = { width, height, receipt: upright_receipt(width, height, 0.34, 0.15, 0.32, 0.7) };
  if (kind === 'hand-then-receipt' && index < handFrames) {
    const handWidth = Math.max(1, Math.round(width * 0.2));
    spec.hand = { x: Math.round((index / handFrames) * width) - handWidth / 2, y: Math.round(height * 0.3), width: handWidth, height: Math.max(1, Math.round(height * 0.2)) };
  }
  return spec;
}

export function scene_frame(kind: SceneKind, index: number, width: number, height: number, handFrames: number): Plane {
  return plane_of_rgba(render_rgba(scene_spec(kind, index, width, height, handFrames)), width, height);
}

export function y4m_bytes(width: number, height: number, frames: readonly Plane[], fps: number): Buffer {
  const parts: Uint8Array[] = [Buffer.from(`YUV4MPEG2 W${width} H${height} F${fps}:1 Ip A1:1 C420jpeg\n`)];
  for (const frame of frames) parts.push(Buffer.from('FRAME\n'), frame.y, frame.u, frame.v);
  return Buffer.concat(parts);
}

/** Frames of any picture, e.g. one still played in a loop. */
export function write_y4m_frames(path: string, width: number, height: number, frames: readonly Plane[], fps = 15): void {
  writeFileSync(path, y4m_bytes(width, height, frames, fps));
}

export function write_y4m(path: string, kind: SceneKind, options: SceneOptions = {}): void {
  const { width = 640, height = 480, fps = 15, frames = 30, handFrames = 15 } = options;
  const planes = Array.from({ length: frames }, (_, i) => scene_frame(kind, i, width, height, handFrames));
  write_y4m_frames(path, width, height, planes, fps);
}

/** A VP8 WebM of the scene (for the test-video cameras). */
export function write_webm(path: string, kind: SceneKind, options: SceneOptions = {}): void {
  const raw = `${path}.y4m`;
  write_y4m(raw, kind, options);
  execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${raw}`, '!', 'y4mdec', '!', 'videoconvert', '!',
    'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${path}`], { stdio: 'pipe', timeout: 60_000 });
}

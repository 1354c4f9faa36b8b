// Replays a scene's test video (decoded frames, 15 a second) through the whole automatic capture
// path outside the window: the sample loop with the real motion, stability, paper and tracker,
// the capture coordinator with saving stubbed. Samples come at the period the loop asks for, plus
// a fixed lag per sample (a busy machine's detection time). Counts the photos of the one paper:
// exactly one is right. This is the fast loop for captures; the window's run takes minutes a scene.
import { sample_decoded_frame } from "../src/camera/decoded_frame";
import type { Rect } from "../src/detect/types";
import { sample_path } from "../test/support/sample_path";

const FPS = 15;

/** The video's frames in order, each once; `null` once the video has ended. */
export type FrameSource = () => Promise<Uint8Array | null>;

export interface FilmReplay {
  /** Times (ms) of the photos and the bounds each was cropped to. */
  photos: Array<{ at: number; bounds: Rect | null }>;
  /** What happened along the way, one line a notable sample. */
  trace: string[];
}

export async function replay_film(next: FrameSource, width: number, height: number,
  options: { lagMs: number; untilMs: number; holdFirstMs?: number; sampleWidth?: number }): Promise<FilmReplay> {
  const trace: string[] = [];
  const path = sample_path({ previewSize: { width, height }, log: (text) => trace.push(`${path.now} ${text}`) });
  const { settings, store, loop, photos } = path;
  const sampleWidth = options.sampleWidth ?? settings.stability.comparisonWidth;
  const sampleHeight = Math.round((height * sampleWidth) / width);
  let shown: Uint8Array | null = null;
  let shownIndex = -1;
  let lastState = "";
  const replayed = (): FilmReplay => ({ photos: photos.map((p) => ({ at: p.at, bounds: p.geometry?.bounds ?? null })), trace });
  for (let t = 0; t <= options.untilMs; t += path.intervalMs + options.lagMs) {
    path.now = t;
    // A video that starts late holds its first frame (the empty table) for `holdFirstMs`.
    const wanted = Math.max(0, Math.floor(((t - (options.holdFirstMs ?? 0)) * FPS) / 1000));
    while (shownIndex < wanted) {
      const frame = await next();
      if (frame === null) return replayed();
      shown = frame;
      shownIndex += 1;
    }
    const planes = sample_decoded_frame({ format: "RGBX", width, height, data: shown!,
      layout: [{ offset: 0, stride: width * 4 }], colorSpace: {} } as never, sampleWidth, sampleHeight);
    const taken = photos.length;
    await loop.onSample({ width: sampleWidth, height: sampleHeight, grayscale: planes.grayscale, chroma: planes.chroma,
      timestampMs: t });
    const detection = store.getReceiptDetection() as { detected?: boolean; stable?: boolean; consecutiveFrames?: number } | null;
    const found = detection?.stable ? "locked" : detection?.detected ? `candidate ${detection.consecutiveFrames}` : "none";
    // The status line the user reads: a paper left unphotographed should point to the manual button.
    const state = `${found} (${path.gate()?.gateCode ?? "-"})`;
    if (state !== lastState || photos.length > taken) {
      trace.push(`${t} frame ${shownIndex} ${state}${photos.length > taken ? " PHOTO" : ""}`);
      lastState = state;
    }
  }
  return replayed();
}

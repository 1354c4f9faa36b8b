// Capture to upload of one receipt through the composed engine (instant recognition and upload),
// against the crop alone of the same frame through the same cropper in the same run. Each
// capture waits for the previous one to settle. Needs node --expose-gc. Bundled and run by
// run_capture_upload_bench.mjs.
import { performance } from 'node:perf_hooks';
import { capture_engine, SLANTED, still_frame, type CaptureEngineOptions } from './capture_engine_rig';

const RUNS = Number(process.env['CAPTURE_BENCH_RUNS'] ?? 20);
const AT = Date.UTC(2025, 0, 2, 3, 4, 5);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

async function measure(options: CaptureEngineOptions, collect: () => void): Promise<Record<string, number>> {
  const engine = await capture_engine(options);
  const frame = still_frame(0, AT);
  // What the pipeline hands its cropper: the frame's image without its capture time.
  const image = { bytes: frame.bytes, mimeType: frame.mimeType, width: frame.width, height: frame.height };
  const crops: number[] = [];
  const saved: number[] = [];
  const claimed: number[] = [];
  const uploaded: number[] = [];
  await engine.cropper.crop(image, SLANTED);
  await engine.capture(still_frame(0, AT - 1000), SLANTED);
  for (let i = 0; i < RUNS; i += 1) {
    collect();
    const started = performance.now();
    await engine.cropper.crop(image, SLANTED);
    crops.push(performance.now() - started);
    collect();
    // Every capture gets a capture time of its own, as the camera gives them.
    const times = await engine.capture({ ...frame, capturedAt: new Date(AT + i * 1000).toISOString() }, SLANTED);
    saved.push(times.saved);
    claimed.push(times.claimed);
    uploaded.push(times.uploaded);
  }
  await engine.dispose();
  if (engine.errors.length > 0) throw new Error(`engine reported ${JSON.stringify(engine.errors)}`);
  const cropMs = median(crops);
  const uploadedMs = median(uploaded);
  return {
    cropMs, savedMs: median(saved), claimedMs: median(claimed), uploadedMs,
    uploadedOverCrop: uploadedMs / cropMs, claimedOverCrop: median(claimed) / cropMs,
    // The engine's own share: beyond the crop of the same turn, and from the stored photo to the upload.
    aroundCropMs: median(uploaded.map((ms, i) => ms - crops[i]!)),
    savedToUploadedMs: median(uploaded.map((ms, i) => ms - saved[i]!)),
  };
}

/** `collect` runs a full collection before each timed operation, so neither pays for the other's garbage. */
export async function run_capture_upload_bench(collect: () => void): Promise<Record<string, number>> {
  const perspective = await measure({ enforceRectangularCrop: false }, collect);
  const rectangular = await measure({ enforceRectangularCrop: true }, collect);
  const figures: Record<string, number> = { runs: RUNS, frameWidth: 1920, frameHeight: 1080 };
  for (const [key, value] of Object.entries(perspective)) figures[`perspective.${key}`] = value;
  for (const [key, value] of Object.entries(rectangular)) figures[`rectangular.${key}`] = value;
  return figures;
}

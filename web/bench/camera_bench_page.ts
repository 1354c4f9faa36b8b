// Benchmarks of the capture side, run inside a page (Chromium or the desktop window):
// each figure is a ratio against a raw operation measured in the same run.
import { sobel_magnitude } from "../src/detect/edge_map";
import { MotionDetector } from "../src/detect/motion_detector";
import { PaperDetector } from "../src/detect/paper_detector";
import { ReceiptTracker } from "../src/detect/receipt_tracker";
import { StabilityDetector } from "../src/detect/stability_detector";
import { sample_decoded_frame, write_decoded_frame_rgba, type DecodedFrame } from "../src/camera/decoded_frame";
import { warp_perspective, warp_perspective_sliced } from "../src/crop/warp";
import { CropWorkerClient } from "../src/crop/crop_worker_client";
import { ReceiptCropper } from "../src/crop/receipt_cropper";
import { SerialReceiptCropper } from "../src/crop/serial_receipt_cropper";
import { create_canvas, create_module_worker, decode_image } from "../src/platform/camera_platform";
import { system_clock } from "../src/platform/clock";
import { PATTERNED_TABLES, render_rgba, sample_of, upright_receipt } from "../test/support/receipt_scenes";

function per_op_ms(run: () => void, minMs = 400): number {
  run();
  let n = 0;
  const start = performance.now();
  while (performance.now() - start < minMs) {
    run();
    n += 1;
  }
  return (performance.now() - start) / n;
}

async function per_op_ms_async(run: () => Promise<unknown>, rounds: number): Promise<number> {
  await run();
  const start = performance.now();
  for (let i = 0; i < rounds; i += 1) await run();
  return (performance.now() - start) / rounds;
}

async function detection(): Promise<Record<string, number>> {
  const width = 320;
  const height = 240;
  const receipt = sample_of({ width, height, receipt: upright_receipt(width, height, 0.3, 0.2, 0.4, 0.7) });
  const table = sample_of({ width, height });
  const sobelMs = per_op_ms(() => sobel_magnitude(receipt.grayscale, width, height));
  const detector = new PaperDetector();
  const tracker = new ReceiptTracker(detector, { stableFrameCount: 1_000_000 });
  const measured = await per_op_ms_async(() => tracker.detect(receipt), 60);
  const emptyMs = await per_op_ms_async(() => detector.detect(table), 60);
  // On a gingham cloth the paper is found by its brightness and colour after the edges fail.
  const gingham = PATTERNED_TABLES[0]![1];
  const onGingham = sample_of({ width, height, pattern: gingham, receipt: upright_receipt(width, height, 0.3, 0.2, 0.4, 0.7) });
  const emptyGingham = sample_of({ width, height, pattern: gingham });
  const ginghamMs = await per_op_ms_async(() => detector.detect(onGingham), 60);
  const emptyGinghamMs = await per_op_ms_async(() => detector.detect(emptyGingham), 60);
  const stability = new StabilityDetector({});
  const motion = new MotionDetector();
  const moved = sample_of({ width, height, receipt: upright_receipt(width, height, 0.32, 0.2, 0.4, 0.7) });
  let flip = false;
  const stabilityMotionMs = per_op_ms(() => {
    flip = !flip;
    const sample = flip ? receipt : moved;
    stability.evaluate(sample);
    motion.evaluate(sample, { x: 0.2, y: 0.1, width: 0.6, height: 0.8 });
  });
  return {
    sobel_ms: sobelMs,
    paper_tracker_ms: measured,
    paper_tracker_samples_per_s: 1000 / measured,
    paper_tracker_vs_sobel: measured / sobelMs,
    empty_table_vs_sobel: emptyMs / sobelMs,
    paper_on_gingham_ms: ginghamMs,
    paper_on_gingham_vs_sobel: ginghamMs / sobelMs,
    empty_gingham_vs_sobel: emptyGinghamMs / sobelMs,
    stability_motion_ms: stabilityMotionMs,
    stability_motion_vs_sobel: stabilityMotionMs / sobelMs,
  };
}

async function crops(workerUrl: string): Promise<Record<string, number>> {
  const width = 4000;
  const height = 3000;
  const rgba = render_rgba({ width, height, receipt: upright_receipt(width, height, 0.3, 0.2, 0.4, 0.7) });
  const canvas = create_canvas();
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d")!;
  const image = context.createImageData(width, height);
  image.data.set(rgba);
  context.putImageData(image, 0, 0);
  const jpeg = new Uint8Array(await (await canvas.toBlob("image/jpeg", 0.92))!.arrayBuffer());
  const frame = { bytes: jpeg, mimeType: "image/jpeg", width, height };

  // The raw operation: decode the still once and encode it once.
  const rawMs = await per_op_ms_async(async () => {
    const bitmap = await decode_image(jpeg, "image/jpeg");
    const c = create_canvas();
    c.width = bitmap.width;
    c.height = bitmap.height;
    c.getContext("2d")!.drawImage(bitmap, 0, 0);
    bitmap.close();
    await c.toBlob("image/jpeg");
  }, 3);
  const cropper = new SerialReceiptCropper({ clock: system_clock, createBitmap: decode_image, createCanvas: create_canvas });
  const geometry = { bounds: { x: 0.3, y: 0.2, width: 0.4, height: 0.7 }, confidence: 1 };
  const cropMs = await per_op_ms_async(() => new ReceiptCropper(cropper, { enforceRectangularCrop: true }).crop(frame, geometry), 3);

  const corners = [{ x: 0.05, y: 0.04 }, { x: 0.95, y: 0.02 }, { x: 0.97, y: 0.96 }, { x: 0.03, y: 0.98 }];
  const request = () => ({ width, height, pixels: rgba.slice(), corners });
  const copyMs = await per_op_ms_async(async () => rgba.slice(), 3);
  const warpMs = await per_op_ms_async(async () => warp_perspective(request()), 2);
  const slicedMs = await per_op_ms_async(() => warp_perspective_sliced({ ...request() }, () => true, async () => new Promise<void>((r) => setTimeout(r, 0))).catch(() => null), 1);
  const client = new CropWorkerClient({ createWorker: () => create_module_worker(workerUrl), clock: system_clock });
  const workerMs = await per_op_ms_async(() => client.transform(request()), 2);
  client.dispose();
  return {
    still_megapixels: (width * height) / 1e6,
    decode_encode_ms: rawMs,
    rect_crop_ms: cropMs,
    rect_crop_vs_decode_encode: cropMs / rawMs,
    pixel_copy_ms: copyMs,
    warp_ms: warpMs,
    warp_vs_copy: warpMs / copyMs,
    sliced_warp_ms: slicedMs,
    worker_warp_ms: workerMs,
    worker_warp_vs_warp: workerMs / warpMs,
  };
}

/**
 * A 2592 × 1944 I420 frame as the decoder hands it out, turned into the 320-pixel sample and into
 * the RGBA of a still, against one pass that reads every byte of the frame.
 */
function decoded_frames(): Record<string, number> {
  const width = 2592;
  const height = 1944;
  const lumaSize = width * height;
  const data = new Uint8Array(lumaSize * 1.5);
  for (let i = 0; i < data.length; i += 1) data[i] = (i * 7) & 255;
  const frame: DecodedFrame = {
    format: "I420", width, height, data, colorSpace: { matrix: "smpte170m", fullRange: false },
    layout: [{ offset: 0, stride: width }, { offset: lumaSize, stride: width / 2 }, { offset: lumaSize * 1.25, stride: width / 2 }],
  };
  let sink = 0;
  const readMs = per_op_ms(() => {
    let sum = 0;
    for (let i = 0; i < data.length; i += 1) sum += data[i]!;
    sink += sum;
  });
  const sampleMs = per_op_ms(() => void (sink += sample_decoded_frame(frame, 320, 240).grayscale[0]!));
  const rgba = new Uint8ClampedArray(lumaSize * 4);
  const stillMs = per_op_ms(() => {
    write_decoded_frame_rgba(frame, rgba);
    sink += rgba[0]!;
  });
  return {
    decoded_read_pass_ms: readMs + (sink === -1 ? 1 : 0),
    decoded_sample_ms: sampleMs,
    decoded_sample_vs_read_pass: sampleMs / readMs,
    decoded_still_rgba_ms: stillMs,
    decoded_still_rgba_vs_read_pass: stillMs / readMs,
  };
}

async function run_bench(workerUrl: string): Promise<Record<string, number>> {
  return { ...(await detection()), ...decoded_frames(), ...(await crops(workerUrl)) };
}

Object.assign(globalThis, { run_bench, run_detection_bench: detection });

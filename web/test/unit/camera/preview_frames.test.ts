import { describe, expect, it } from "vitest";
import type { DecodedFrame, VideoFrameReader } from "../../../src/camera/decoded_frame";
import { preview_draw_source, preview_frame_reader, type TestVideoFrames } from "../../../src/camera/preview_frame_reader";

const canvasFrame: DecodedFrame = { format: "RGBA", width: 1, height: 1, data: new Uint8Array([1, 2, 3, 255]), layout: [{ offset: 0, stride: 4 }], colorSpace: {} };
const platformFrame: DecodedFrame = { ...canvasFrame, data: new Uint8Array([9, 9, 9, 255]) };

describe("preview_frame_reader", () => {
  const testStream = {};
  const otherStream = {};
  const platform: VideoFrameReader = async () => platformFrame;

  it.each([
    ["a test-video stream reads its own canvas", testStream, () => canvasFrame, platform, canvasFrame, []],
    ["a test-video canvas that cannot be read says so", testStream, () => null, platform, null, ["test_video_unreadable"]],
    ["another stream reads the platform's frame", otherStream, () => canvasFrame, platform, platformFrame, []],
    ["another stream without VideoFrame says so", otherStream, () => canvasFrame, null, null, ["no_video_frame"]],
    ["an element without a stream reads the platform's frame", null, () => canvasFrame, platform, platformFrame, []],
  ])("%s", async (_name, srcObject, canvas, platformReader, expected, reasons) => {
    const frames: TestVideoFrames = new WeakMap([[testStream, { read: canvas, picture: () => "the canvas" }]]);
    const told: string[] = [];
    const read = preview_frame_reader(platformReader, frames);
    expect(await read({ srcObject }, (reason) => void told.push(reason))).toBe(expected);
    expect(told).toEqual(reasons);
  });

  it.each([
    ["a test-video stream draws its own canvas", testStream, "the canvas"],
    ["another stream draws the preview", otherStream, "preview"],
    ["an element without a stream draws the preview", null, "preview"],
  ])("%s", (_name, srcObject, drawn) => {
    const frames: TestVideoFrames = new WeakMap([[testStream, { read: () => null, picture: () => "the canvas" }]]);
    const preview = { srcObject, name: "preview" };
    const source = preview_draw_source(frames)(preview);
    expect(source === preview ? "preview" : source).toBe(drawn);
  });
});

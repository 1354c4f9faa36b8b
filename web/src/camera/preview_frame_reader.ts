// Decoded frames of the preview, for the sampler and the stills where the preview draws nothing
// into a canvas: a test-video stream's own canvas (this WebKit draws nothing of a 2592 × 1944
// stream, and refuses a VideoFrame of a stream's element), else the platform's VideoFrame.
import type { DecodedFrame, VideoFrameReader } from "./decoded_frame";

/** The picture behind each test-video stream, by stream. */
export type TestVideoFrames = WeakMap<object, () => DecodedFrame | null>;

export function preview_frame_reader(platformReader: VideoFrameReader | null, testVideoFrames: TestVideoFrames): VideoFrameReader {
  return async (video, onFailure) => {
    const stream = (video as { srcObject?: unknown }).srcObject;
    const testVideo = typeof stream === "object" && stream !== null ? testVideoFrames.get(stream) : undefined;
    if (testVideo !== undefined) {
      const frame = testVideo();
      if (frame === null) onFailure?.("test_video_unreadable");
      return frame;
    }
    if (platformReader === null) {
      onFailure?.("no_video_frame");
      return null;
    }
    return platformReader(video, onFailure);
  };
}

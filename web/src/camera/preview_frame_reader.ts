// Decoded frames of the preview, for the sampler and the stills where the preview draws nothing
// into a canvas: a test-video stream's own canvas (this WebKit draws nothing of a 2592 × 1944
// stream, and refuses a VideoFrame of a stream's element), else the platform's VideoFrame.
import type { DecodedFrame, VideoFrameReader } from "./decoded_frame";

/** The picture behind each test-video stream, by stream: read back, or its canvas to draw. */
export type TestVideoFrames = WeakMap<object, { read: () => DecodedFrame | null; picture: () => unknown }>;

function test_video_of(video: unknown, testVideoFrames: TestVideoFrames) {
  const stream = (video as { srcObject?: unknown }).srcObject;
  return typeof stream === "object" && stream !== null ? testVideoFrames.get(stream) : undefined;
}

/**
 * What to draw for the preview's picture: a test-video stream's own canvas (drawing the
 * preview of a large test video has painted nothing, or black, in this WebKit), else the preview.
 */
export function preview_draw_source(testVideoFrames: TestVideoFrames): (video: unknown) => unknown {
  return (video) => test_video_of(video, testVideoFrames)?.picture() ?? video;
}

export function preview_frame_reader(platformReader: VideoFrameReader | null, testVideoFrames: TestVideoFrames): VideoFrameReader {
  return async (video, onFailure) => {
    const testVideo = test_video_of(video, testVideoFrames);
    if (testVideo !== undefined) {
      const frame = testVideo.read();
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

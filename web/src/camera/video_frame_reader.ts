// Reads a video element's current frame through the platform's VideoFrame: its decoded planes
// are copied out and the frame is closed at once, whatever happens, since open frames hold
// the decoder's buffers.
import { is_decoded_format, type DecodedFrame, type FrameColorSpace, type PlaneLayout, type VideoFrameReader } from "./decoded_frame";

export interface VideoFrameLike {
  readonly format: string | null;
  readonly codedWidth: number;
  readonly codedHeight: number;
  readonly visibleRect: { x: number; y: number; width: number; height: number } | null;
  readonly colorSpace?: FrameColorSpace | null;
  allocationSize(): number;
  copyTo(destination: Uint8Array): Promise<PlaneLayout[]>;
  close(): void;
}

export type VideoFrameConstructor = new (source: unknown) => VideoFrameLike;

/**
 * A reader over `VideoFrame`; the copy holds the visible rectangle only (what copyTo copies by
 * default). Any failure (no frame yet, a format the sampler cannot read) gives null, and
 * its reason, a log identifier, to `onFailure`.
 */
export function video_frame_reader(VideoFrame: VideoFrameConstructor): VideoFrameReader {
  return async (video, onFailure = () => {}) => {
    let frame: VideoFrameLike;
    try {
      frame = new VideoFrame(video);
    } catch (error) {
      onFailure(`frame_${error_name(error)}`);
      return null;
    }
    try {
      const format = frame.format;
      const rect = frame.visibleRect ?? { x: 0, y: 0, width: frame.codedWidth, height: frame.codedHeight };
      if (!is_decoded_format(format) || !(rect.width > 0) || !(rect.height > 0)) {
        onFailure(`format_${String(format)}_${rect.width}x${rect.height}`);
        return null;
      }
      const data = new Uint8Array(frame.allocationSize());
      const layout = await frame.copyTo(data);
      const colorSpace = { matrix: frame.colorSpace?.matrix ?? null, fullRange: frame.colorSpace?.fullRange ?? null };
      const decoded: DecodedFrame = { format, width: rect.width, height: rect.height, data, layout, colorSpace };
      return decoded;
    } catch (error) {
      onFailure(`copy_${error_name(error)}`);
      return null;
    } finally {
      frame.close();
    }
  };
}

/** The error's name, as a log identifier. */
function error_name(error: unknown): string {
  const name = error instanceof Error ? error.name : typeof error;
  return name.replace(/[^A-Za-z0-9]/g, "").slice(0, 40) || "unknown";
}

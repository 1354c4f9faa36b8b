// The parts of the preview video element that the camera code reads and sets.
import type { CameraStream } from "./media_types";

export interface PreviewVideo {
  muted: boolean;
  playsInline: boolean;
  autoplay: boolean;
  srcObject: CameraStream | null | unknown;
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  readonly currentTime: number;
  style: { transform: string };
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
  requestVideoFrameCallback?(callback: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
}

export const HAVE_METADATA = 1;
export const HAVE_CURRENT_DATA = 2;

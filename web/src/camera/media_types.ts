// The parts of the platform's media objects that the camera code uses, so that fakes and
// the virtual test-video cameras can stand in for them.

export interface CameraTrackSettings {
  width?: number;
  height?: number;
  deviceId?: string;
}

export interface CameraTrackCapabilities {
  width?: { max?: number };
  height?: { max?: number };
}

export interface CameraTrack {
  readonly kind?: string;
  readonly readyState?: string;
  stop(): void;
  getSettings?(): CameraTrackSettings;
  getCapabilities?(): CameraTrackCapabilities;
  applyConstraints?(constraints: { width: { exact: number }; height: { exact: number } }): Promise<void>;
  addEventListener?(type: "ended", listener: () => void): void;
  removeEventListener?(type: "ended", listener: () => void): void;
}

export interface CameraStream {
  getTracks(): CameraTrack[];
  getVideoTracks?(): CameraTrack[];
}

export interface MediaDeviceRecord {
  deviceId: string;
  label: string;
  kind: string;
  groupId?: string;
}

export interface CameraConstraints {
  audio: false;
  video:
    | true
    | {
        width: { ideal: number };
        height: { ideal: number };
        frameRate: { ideal: number };
        deviceId?: { exact: string };
      };
}

/** What the device manager and the permission probe open cameras through. */
export interface CameraMediaSource {
  getUserMedia(constraints: CameraConstraints): Promise<CameraStream>;
  enumerateDevices(): Promise<MediaDeviceRecord[]>;
  onDeviceChange(listener: () => void): () => void;
  releaseStream?(stream: CameraStream): void;
  refreshDevices?(): Promise<void> | void;
}

/** Releases a stream the way its source wants, else by stopping every track. */
export function release_stream(media: CameraMediaSource, stream: CameraStream): void {
  if (typeof media.releaseStream === "function") {
    media.releaseStream(stream);
    return;
  }
  for (const track of stream.getTracks()) track.stop();
}

export function platform_error_name(error: unknown): string | undefined {
  if (error === null || typeof error !== "object") return undefined;
  try {
    const name = Reflect.get(error, "name");
    return typeof name === "string" ? name : undefined;
  } catch {
    return undefined;
  }
}

// Cameras in memory: devices, streams with tracks whose size constraints can be applied,
// and scripted failures by platform error name, so the manager, the probe and the still
// capture can be driven through every path.
import type { CameraConstraints, CameraMediaSource, CameraStream, CameraTrack, CameraTrackSettings, MediaDeviceRecord } from "../../src/camera/media_types";
import type { FrameCanvas } from "../../src/camera/canvas_factory";

export class FakeTrack implements CameraTrack {
  readonly kind = "video";
  readyState: "live" | "ended" = "live";
  settings: CameraTrackSettings;
  max: { width: number; height: number } | null;
  applied: Array<{ width: number; height: number }> = [];
  applyBehaviour: "ok" | "refuse" | "hang" = "ok";
  /** Sizes the camera accepts; others are refused like OverconstrainedError. */
  supported: ((w: number, h: number) => boolean) | null = null;

  constructor(deviceId: string, width = 640, height = 480, max: { width: number; height: number } | null = { width: 2592, height: 1944 }) {
    this.settings = { deviceId, width, height };
    this.max = max;
  }

  stop(): void {
    this.readyState = "ended";
  }

  getSettings(): CameraTrackSettings {
    return { ...this.settings };
  }

  getCapabilities() {
    return this.max === null ? {} : { width: { max: this.max.width }, height: { max: this.max.height } };
  }

  async applyConstraints(constraints: { width: { exact: number }; height: { exact: number } }): Promise<void> {
    const size = { width: constraints.width.exact, height: constraints.height.exact };
    this.applied.push(size);
    if (this.applyBehaviour === "hang") return new Promise(() => {});
    if (this.applyBehaviour === "refuse" || (this.supported !== null && !this.supported(size.width, size.height))) {
      throw Object.assign(new Error("over"), { name: "OverconstrainedError" });
    }
    this.settings = { ...this.settings, ...size };
  }
}

export class FakeStream implements CameraStream {
  constructor(readonly track: FakeTrack) {}
  getTracks(): CameraTrack[] {
    return [this.track];
  }
  getVideoTracks(): CameraTrack[] {
    return [this.track];
  }
}

export function platform_error(name: string): Error {
  return Object.assign(new Error(name), { name });
}

interface PendingOpen {
  constraints: CameraConstraints;
  resolve: (stream: FakeStream) => void;
  reject: (error: unknown) => void;
}

export class FakeMediaSource implements CameraMediaSource {
  devices: MediaDeviceRecord[] = [];
  /** When set, getUserMedia waits for the test to answer. */
  manual = false;
  failNext: Error | null = null;
  enumerateFailure: Error | null = null;
  enumerateHangs = false;
  /** How many times the device list was read. */
  enumerated = 0;
  readonly opened: FakeStream[] = [];
  readonly pending: PendingOpen[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(...labels: Array<[string, string]>) {
    this.devices = labels.map(([deviceId, label]) => ({ deviceId, label, kind: "videoinput", groupId: "" }));
  }

  getUserMedia(constraints: CameraConstraints): Promise<FakeStream> {
    if (this.failNext !== null) {
      const error = this.failNext;
      this.failNext = null;
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      const open = { constraints, resolve: (s: FakeStream) => { this.opened.push(s); resolve(s); }, reject };
      if (this.manual) this.pending.push(open);
      else open.resolve(this.stream_for(constraints));
    });
  }

  stream_for(constraints: CameraConstraints): FakeStream {
    const video = constraints.video;
    const id = video === true ? (this.devices[0]?.deviceId ?? "default") : (video.deviceId?.exact ?? this.devices[0]?.deviceId ?? "default");
    return new FakeStream(new FakeTrack(id));
  }

  async enumerateDevices(): Promise<MediaDeviceRecord[]> {
    this.enumerated += 1;
    if (this.enumerateHangs) return new Promise(() => {});
    if (this.enumerateFailure !== null) throw this.enumerateFailure;
    return [...this.devices, { deviceId: "mic", label: "Mic", kind: "audioinput" }];
  }

  onDeviceChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  unplug(deviceId: string): void {
    this.devices = this.devices.filter((d) => d.deviceId !== deviceId);
    for (const listener of this.listeners) listener();
  }

  listenerCount(): number {
    return this.listeners.size;
  }
}

/** A canvas whose every drawn pixel reads back as `pixel` (transparent: the platform painted nothing). */
export class SamplerCanvas implements FrameCanvas {
  width = 0;
  height = 0;
  resized = 0;
  draws = 0;
  /** The RGBA value every drawn pixel reads back as. */
  pixel = [200, 200, 200, 200];
  /** The pixels of every putImageData, in order. */
  readonly puts: Uint8ClampedArray[] = [];
  getContext() {
    return {
      drawImage: () => void (this.draws += 1),
      getImageData: (_x: number, _y: number, w: number, h: number) => ({
        data: Uint8ClampedArray.from({ length: w * h * 4 }, (_, i) => this.pixel[i % 4]!),
      }),
      createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
      putImageData: (image: { data: Uint8ClampedArray }) => void this.puts.push(image.data),
    };
  }
  async toBlob(): Promise<Blob> {
    return new Blob([new Uint8Array([1, 2, 3])]);
  }
}

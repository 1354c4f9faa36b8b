// Offers every test video as one more camera after the physical ones, so that the device
// manager, the preview, the sampler and the still capture work on a video file unchanged.
// Requests for other devices go to the wrapped media source.
import { make_app_error, to_app_error, type AppError } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import { TEST_VIDEO_DEVICE_PREFIX } from "./device_preference";
import {
  release_stream,
  type CameraConstraints,
  type CameraMediaSource,
  type CameraStream,
  type MediaDeviceRecord,
} from "./media_types";
import type { PlaybackHandlers, TestVideoPlayback } from "./test_video_playback";
import type { TestVideoEntry } from "./test_video_source";

export interface TestVideoCallbacks {
  onPlaybackEnded?: (deviceId: string) => void;
  onPlaybackError?: (deviceId: string, error: AppError) => void;
  onPlaybackStalled?: (deviceId: string) => void;
  onSourceError?: (error: AppError) => void;
}

export type CreatePlayback = (entry: TestVideoEntry, handlers: PlaybackHandlers) => Promise<TestVideoPlayback>;

const ENTRIES_TIMEOUT_MS = 5_000;
const PHYSICAL_TIMEOUT_MS = 5_000;
const OPEN_TIMEOUT_MS = 20_000;

export function test_video_device(entry: TestVideoEntry): MediaDeviceRecord {
  return {
    deviceId: TEST_VIDEO_DEVICE_PREFIX + entry.name,
    kind: "videoinput",
    label: `Test: ${entry.name}`,
    groupId: "test-video",
  };
}

/** The device id a request names: a text, or the text under `exact` or `ideal`. */
export function requested_device_id(constraints: CameraConstraints): string | null {
  const video: unknown = constraints.video;
  if (typeof video !== "object" || video === null) return null;
  const wanted: unknown = Reflect.get(video, "deviceId");
  if (typeof wanted === "string") return wanted;
  if (typeof wanted !== "object" || wanted === null) return null;
  for (const key of ["exact", "ideal"]) {
    const text: unknown = Reflect.get(wanted, key);
    if (typeof text === "string") return text;
  }
  return null;
}

type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

function settle<T>(promise: Promise<T>): Promise<Outcome<T>> {
  return promise.then(
    (value) => ({ ok: true, value }),
    (error: unknown) => ({ ok: false, error }),
  );
}

export class TestVideoCameras implements CameraMediaSource {
  private entries: Promise<TestVideoEntry[]> | null = null;
  private readonly byDevice = new Map<string, TestVideoPlayback>();
  private readonly byStream = new Map<CameraStream, TestVideoPlayback>();

  constructor(
    private readonly base: CameraMediaSource,
    private readonly source: { list(): Promise<TestVideoEntry[]> },
    private readonly callbacks: TestVideoCallbacks,
    private readonly createPlayback: CreatePlayback,
    private readonly clock: Clock,
  ) {}

  async enumerateDevices(): Promise<MediaDeviceRecord[]> {
    const [physical, entries] = await Promise.all([
      settle(
        with_timeout(this.clock, this.base.enumerateDevices(), PHYSICAL_TIMEOUT_MS, "CAMERA_TIMEOUT", "實體攝影機列舉逾時"),
      ),
      this.load_entries(),
    ]);
    if (!physical.ok && entries.length === 0) throw physical.error;
    return [...(physical.ok ? physical.value : []), ...entries.map(test_video_device)];
  }

  async getUserMedia(constraints: CameraConstraints): Promise<CameraStream> {
    const deviceId = requested_device_id(constraints);
    if (deviceId === null || !deviceId.startsWith(TEST_VIDEO_DEVICE_PREFIX)) return this.base.getUserMedia(constraints);
    const name = deviceId.slice(TEST_VIDEO_DEVICE_PREFIX.length);
    const entry = (await this.load_entries()).find((e) => e.name === name);
    if (entry === undefined) throw make_app_error("NO_CAMERA", `測試視頻不存在或已被移除：${name}`);

    const previous = this.byDevice.get(deviceId);
    if (previous !== undefined) this.forget(deviceId, previous);

    const playback = await with_timeout(
      this.clock,
      this.createPlayback(entry, {
        onEnded: () => this.callbacks.onPlaybackEnded?.(deviceId),
        onError: (error) => this.callbacks.onPlaybackError?.(deviceId, error),
        onStalled: () => this.callbacks.onPlaybackStalled?.(deviceId),
      }),
      OPEN_TIMEOUT_MS,
      "CAMERA_TIMEOUT",
      "測試影片開啟逾時",
      (late) => late.dispose(),
    );
    this.byDevice.set(deviceId, playback);
    this.byStream.set(playback.stream, playback);
    return playback.stream;
  }

  releaseStream(stream: CameraStream): void {
    const playback = this.byStream.get(stream);
    if (playback === undefined) {
      release_stream(this.base, stream);
      return;
    }
    for (const [deviceId, open] of this.byDevice) {
      if (open === playback) this.byDevice.delete(deviceId);
    }
    this.byStream.delete(stream);
    playback.dispose();
  }

  async refreshDevices(): Promise<void> {
    this.entries = null;
    await this.base.refreshDevices?.();
  }

  onDeviceChange(listener: () => void): () => void {
    return this.base.onDeviceChange(listener);
  }

  private forget(deviceId: string, playback: TestVideoPlayback): void {
    this.byDevice.delete(deviceId);
    this.byStream.delete(playback.stream);
    playback.dispose();
  }

  private load_entries(): Promise<TestVideoEntry[]> {
    if (this.entries === null) {
      this.entries = with_timeout(this.clock, this.source.list(), ENTRIES_TIMEOUT_MS, "CAMERA_TIMEOUT", "測試影片清單讀取逾時").catch(
        (error: unknown) => {
          this.callbacks.onSourceError?.(to_app_error(error));
          return [];
        },
      );
    }
    return this.entries;
  }
}

// Test page: a test video listed by the bridge, opened as a camera through the device manager
// and shown in a preview, sampled while it plays and after its end.
import { CameraDeviceManager } from "../../../src/camera/camera_device_manager";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { FrameSampler } from "../../../src/camera/frame_sampler";
import { MediaDevicesAdapter } from "../../../src/camera/media_devices_adapter";
import { PreviewAttacher } from "../../../src/camera/preview_attacher";
import type { PreviewVideo } from "../../../src/camera/preview_video";
import { TestVideoCameras } from "../../../src/camera/test_video_cameras";
import { open_test_video_playback } from "../../../src/camera/test_video_playback";
import { TestVideoSource } from "../../../src/camera/test_video_source";
import {
  create_canvas,
  page_animation_frames,
  page_test_video_document,
  platform_media_devices,
} from "../../../src/platform/camera_platform";
import { system_clock } from "../../../src/platform/clock";
import { find_native_bridge } from "../../../src/platform/native_bridge";

interface LumaReading {
  mean: number;
  max: number;
}

interface TestVideoOutcome {
  devices: Array<{ deviceId: string; label: string; groupId?: string }>;
  trackKind: string;
  playing: LumaReading;
  ended: string[];
  afterEnd: LumaReading;
  trackState: string;
  connection: string;
  errors: unknown[];
  disposed: { trackState: string; hiddenElements: number };
}

function luma_of(sample: FrameSample): LumaReading {
  let sum = 0;
  let max = 0;
  for (const value of sample.grayscale) {
    sum += value;
    if (value > max) max = value;
  }
  return { mean: sum / sample.grayscale.length, max };
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function run_test_video(deviceId: string): Promise<TestVideoOutcome> {
  const bridge = find_native_bridge();
  if (bridge === null || bridge.convertFileSrc === undefined) throw new Error("no bridge with convertFileSrc");
  const errors: unknown[] = [];
  const ended: string[] = [];
  const source = new TestVideoSource(
    { listTestVideos: () => bridge.invoke("list_test_videos") },
    bridge.convertFileSrc,
    (e) => errors.push(e),
  );
  const platform = { document: page_test_video_document(), clock: system_clock, animationFrames: page_animation_frames };
  const cameras = new TestVideoCameras(
    new MediaDevicesAdapter(platform_media_devices()),
    source,
    {
      onPlaybackEnded: (id) => ended.push(id),
      onPlaybackError: (_id, e) => errors.push(e),
      onSourceError: (e) => errors.push(e),
    },
    (entry, handlers) => open_test_video_playback(entry, handlers, platform),
    system_clock,
  );
  const manager = new CameraDeviceManager(cameras, system_clock, { onError: (e) => errors.push(e) });
  const stream = await manager.connectPreferred(deviceId, { preferUsbOrDeskView: true });
  const devices = manager.getDevices();
  const track = stream.getTracks()[0]!;

  const video = document.createElement("video");
  document.body.append(video);
  await new PreviewAttacher(system_clock).attach(video as unknown as PreviewVideo, stream);
  await video.play();

  let latest: FrameSample | null = null;
  const sampler = new FrameSampler(create_canvas, system_clock);
  sampler.onSample((sample) => {
    latest = sample;
  });
  sampler.start(video as unknown as PreviewVideo, { sampleIntervalMs: 50, comparisonWidth: 80 });
  const reading = async (): Promise<LumaReading> => {
    latest = null;
    while (latest === null) await pause(50);
    return luma_of(latest);
  };

  await pause(300);
  const playing = await reading();
  while (ended.length === 0) await pause(50);
  await pause(300);
  const afterEnd = await reading();
  sampler.stop();
  const trackState = track.readyState ?? "";
  const connection = manager.getState();

  manager.disconnect();
  const hiddenElements = document.querySelectorAll("video").length - 1;
  return {
    devices,
    trackKind: track.kind ?? "",
    playing,
    ended,
    afterEnd,
    trackState,
    connection,
    errors,
    disposed: { trackState: track.readyState ?? "", hiddenElements },
  };
}

Object.assign(globalThis, { run_test_video });

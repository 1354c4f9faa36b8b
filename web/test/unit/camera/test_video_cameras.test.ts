import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppError } from "../../../src/bridge/app_error";
import { CameraDeviceManager, camera_request } from "../../../src/camera/camera_device_manager";
import type { CameraConstraints, CameraStream } from "../../../src/camera/media_types";
import { TestVideoCameras, requested_device_id } from "../../../src/camera/test_video_cameras";
import type { PlaybackHandlers, TestVideoPlayback } from "../../../src/camera/test_video_playback";
import { TestVideoSource, type TestVideoEntry } from "../../../src/camera/test_video_source";
import { system_clock } from "../../../src/platform/clock";
import { FakeMediaSource, FakeStream, FakeTrack, platform_error } from "../../support/fake_media";

const toUrl = (path: string) => `url:${path}`;

describe("TestVideoSource", () => {
  it("offers only rows with a plain file name and a path, sorted by code unit", async () => {
    const rows = [
      { name: "b.webm", path: "/v/b.webm" },
      { name: "a/b.webm", path: "/v/x.webm" },
      { name: "a\\b.webm", path: "/v/y.webm" },
      { name: "", path: "/v/z.webm" },
      { name: "empty-path.webm", path: "" },
      { name: "no-path.webm" },
      { name: 7, path: "/v/7.webm" },
      null,
      "c.webm",
      { name: "測試.webm", path: "/v/測試.webm" },
      { name: "B.webm", path: "/v/B.webm" },
    ];
    const errors: AppError[] = [];
    const source = new TestVideoSource({ listTestVideos: async () => rows }, toUrl, (e) => errors.push(e));
    expect(await source.list()).toEqual([
      { name: "B.webm", url: "url:/v/B.webm" },
      { name: "b.webm", url: "url:/v/b.webm" },
      { name: "測試.webm", url: "url:/v/測試.webm" },
    ]);
    expect(errors).toEqual([]);
  });

  it.each([
    ["an error record", { code: "DIRECTORY_CREATE_FAILED", message: "無法建立" }, [{ code: "DIRECTORY_CREATE_FAILED", message: "無法建立" }]],
    ["a refusal text", "command list_test_videos not allowed", [{ code: "UNKNOWN", message: "command list_test_videos not allowed" }]],
  ])("a failing command (%s) is reported and lists nothing", async (_name, failure, reported) => {
    const errors: AppError[] = [];
    const source = new TestVideoSource({ listTestVideos: () => Promise.reject(failure) }, toUrl, (e) => errors.push(e));
    expect(await source.list()).toEqual([]);
    expect(errors).toEqual(reported);
  });

  it.each([[null], [{ name: "a.webm", path: "/a.webm" }], ["a.webm"]])("an answer that is not a list (%j) lists nothing", async (answer) => {
    const errors: AppError[] = [];
    expect(await new TestVideoSource({ listTestVideos: async () => answer }, toUrl, (e) => errors.push(e)).list()).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe("requested_device_id", () => {
  const video = { width: { ideal: 1 }, height: { ideal: 1 }, frameRate: { ideal: 1 } };
  it.each([
    [{ ...video, deviceId: "test-video:a" }, "test-video:a"],
    [{ ...video, deviceId: { exact: "test-video:a" } }, "test-video:a"],
    [{ ...video, deviceId: { ideal: "test-video:b" } }, "test-video:b"],
    [{ ...video, deviceId: { exact: 3 } }, null],
    [video, null],
    [true, null],
  ])("%j names %s", (constraints, id) => {
    expect(requested_device_id({ audio: false, video: constraints } as unknown as CameraConstraints)).toBe(id);
  });
});

class FakePlayback implements TestVideoPlayback {
  readonly stream: FakeStream;
  disposed = 0;
  constructor(readonly entry: TestVideoEntry, readonly handlers: PlaybackHandlers) {
    this.stream = new FakeStream(new FakeTrack(`canvas:${entry.name}`));
  }
  dispose(): void {
    this.disposed += 1;
  }
  picture(): unknown {
    return {};
  }
  readFrame(): null {
    return null;
  }
}

function cameras(options: { physical?: Array<[string, string]>; videos?: string[] } = {}) {
  const base = new FakeMediaSource(...(options.physical ?? [["usb", "HD USB Camera"]]));
  const refreshed: number[] = [];
  Object.assign(base, { refreshDevices: () => void refreshed.push(1) });
  let names = options.videos ?? ["a.webm", "b.webm"];
  const listing = { calls: 0, hang: false };
  const source = {
    list: (): Promise<TestVideoEntry[]> => {
      listing.calls += 1;
      if (listing.hang) return new Promise(() => {});
      return Promise.resolve(names.map((name) => ({ name, url: `url:${name}` })));
    },
  };
  const playbacks: FakePlayback[] = [];
  const opening = { hang: false };
  const late: Array<() => void> = [];
  const createPlayback = (entry: TestVideoEntry, handlers: PlaybackHandlers) => {
    const playback = new FakePlayback(entry, handlers);
    playbacks.push(playback);
    if (!opening.hang) return Promise.resolve(playback);
    return new Promise<TestVideoPlayback>((resolve) => late.push(() => resolve(playback)));
  };
  const events: string[] = [];
  const sourceErrors: AppError[] = [];
  const media = new TestVideoCameras(
    base,
    source,
    {
      onPlaybackEnded: (id) => events.push(`ended ${id}`),
      onPlaybackError: (id, e) => events.push(`error ${id} ${e.code}`),
      onSourceError: (e) => sourceErrors.push(e),
    },
    createPlayback,
    system_clock,
  );
  const setVideos = (next: string[]) => (names = next);
  return { base, media, listing, playbacks, opening, late, events, sourceErrors, refreshed, setVideos };
}

describe("TestVideoCameras", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("lists one virtual camera per test video after the physical cameras", async () => {
    const { media } = cameras();
    expect(await media.enumerateDevices()).toEqual([
      { deviceId: "usb", label: "HD USB Camera", kind: "videoinput", groupId: "" },
      { deviceId: "mic", label: "Mic", kind: "audioinput" },
      { deviceId: "test-video:a.webm", label: "Test: a.webm", kind: "videoinput", groupId: "test-video" },
      { deviceId: "test-video:b.webm", label: "Test: b.webm", kind: "videoinput", groupId: "test-video" },
    ]);
  });

  it("through the device manager: listed with their group, never chosen by the preferred rule, opened when saved", async () => {
    const { media, playbacks } = cameras({ physical: [["cam", "Integrated Camera"]] });
    const errors: AppError[] = [];
    const manager = new CameraDeviceManager(media, system_clock, { onError: (e) => errors.push(e) });
    expect(await manager.enumerate()).toEqual([
      { deviceId: "cam", label: "Integrated Camera", kind: "videoinput" },
      { deviceId: "test-video:a.webm", label: "Test: a.webm", kind: "videoinput", groupId: "test-video" },
      { deviceId: "test-video:b.webm", label: "Test: b.webm", kind: "videoinput", groupId: "test-video" },
    ]);
    await expect(manager.connectPreferred(null, { preferUsbOrDeskView: true })).rejects.toMatchObject({ code: "CAMERA_NEEDS_MANUAL_SELECTION" });
    const stream = await manager.connectPreferred("test-video:b.webm", { preferUsbOrDeskView: true });
    expect(playbacks.map((p) => p.entry.name)).toEqual(["b.webm"]);
    expect(stream).toBe(playbacks[0]!.stream);
    expect(manager.getSelectedDeviceId()).toBe("test-video:b.webm");
    manager.disconnect();
    expect(playbacks[0]!.disposed).toBe(1);
  });

  it("with the physical enumeration failing, the test videos are still listed and nothing is reported", async () => {
    const { media, base } = cameras();
    base.enumerateFailure = platform_error("NotReadableError");
    const errors: AppError[] = [];
    const manager = new CameraDeviceManager(media, system_clock, { onError: (e) => errors.push(e) });
    expect((await manager.enumerate()).map((d) => d.deviceId)).toEqual(["test-video:a.webm", "test-video:b.webm"]);
    expect(errors).toEqual([]);
  });

  it("fails with the physical side's error only when there are no test videos either", async () => {
    const { media, base } = cameras({ videos: [] });
    const failure = platform_error("NotReadableError");
    base.enumerateFailure = failure;
    await expect(media.enumerateDevices()).rejects.toBe(failure);
  });

  it("a physical enumeration that hangs is given up after 5 s", async () => {
    const { media, base } = cameras({ videos: [] });
    base.enumerateHangs = true;
    const listing = expect(media.enumerateDevices()).rejects.toEqual({ code: "CAMERA_TIMEOUT", message: "實體攝影機列舉逾時" });
    await vi.advanceTimersByTimeAsync(5_000);
    await listing;
  });

  it("a list that does not come within 5 s hides the virtual cameras and is reported", async () => {
    const { media, listing, sourceErrors } = cameras();
    listing.hang = true;
    const devices = media.enumerateDevices();
    await vi.advanceTimersByTimeAsync(5_000);
    expect((await devices).map((d) => d.deviceId)).toEqual(["usb", "mic"]);
    expect(sourceErrors).toEqual([{ code: "CAMERA_TIMEOUT", message: "測試影片清單讀取逾時" }]);
  });

  it("reads the list once until a refresh, which a rescan asks for and forwards", async () => {
    const { media, listing, refreshed, setVideos } = cameras();
    await media.enumerateDevices();
    await media.enumerateDevices();
    expect(listing.calls).toBe(1);
    setVideos(["c.webm"]);
    const manager = new CameraDeviceManager(media, system_clock);
    await manager.rescanAndRecover();
    expect(listing.calls).toBe(2);
    expect(refreshed).toEqual([1]);
    expect(manager.getDevices().map((d) => d.deviceId)).toEqual(["usb", "test-video:c.webm"]);
  });

  it("passes requests for other devices and the device watch to the wrapped source", async () => {
    const { media, base, playbacks } = cameras();
    const stream = await media.getUserMedia(camera_request("usb"));
    expect(base.opened.map((s) => s.track.settings.deviceId)).toEqual(["usb"]);
    await media.getUserMedia({ audio: false, video: true });
    expect(base.opened).toHaveLength(2);
    expect(playbacks).toEqual([]);
    media.releaseStream(stream);
    expect((stream as FakeStream).track.readyState).toBe("ended");
    const stop = media.onDeviceChange(() => {});
    expect(base.listenerCount()).toBe(1);
    stop();
    expect(base.listenerCount()).toBe(0);
  });

  it("releases a foreign stream through the wrapped source's own release when it has one", () => {
    const { media, base } = cameras();
    const released: CameraStream[] = [];
    Object.assign(base, { releaseStream: (s: CameraStream) => released.push(s) });
    const stream = new FakeStream(new FakeTrack("usb"));
    media.releaseStream(stream);
    expect(released).toEqual([stream]);
    expect(stream.track.readyState).toBe("live");
  });

  it("a test video that is no longer listed cannot be opened", async () => {
    const { media, playbacks } = cameras();
    await expect(media.getUserMedia(camera_request("test-video:gone.webm"))).rejects.toEqual({
      code: "NO_CAMERA",
      message: "測試視頻不存在或已被移除：gone.webm",
    });
    expect(playbacks).toEqual([]);
  });

  it("opening the same camera again disposes the first playback; a release disposes once and forgets it", async () => {
    const { media, playbacks } = cameras();
    const first = await media.getUserMedia(camera_request("test-video:a.webm"));
    const second = await media.getUserMedia(camera_request("test-video:a.webm"));
    expect(playbacks.map((p) => p.disposed)).toEqual([1, 0]);
    media.releaseStream(first);
    expect(playbacks.map((p) => p.disposed)).toEqual([1, 0]);
    media.releaseStream(second);
    media.releaseStream(second);
    expect(playbacks.map((p) => p.disposed)).toEqual([1, 1]);
    await media.getUserMedia(camera_request("test-video:a.webm"));
    expect(playbacks.map((p) => p.disposed)).toEqual([1, 1, 0]);
  });

  it("hands the playback's end and failures on with the device id", async () => {
    const { media, playbacks, events } = cameras();
    await media.getUserMedia(camera_request("test-video:b.webm"));
    playbacks[0]!.handlers.onEnded();
    playbacks[0]!.handlers.onError({ code: "CAMERA_UNSUPPORTED", message: "x" });
    expect(events).toEqual(["ended test-video:b.webm", "error test-video:b.webm CAMERA_UNSUPPORTED"]);
  });

  it("a playback that does not open within 20 s fails, and is disposed when it arrives", async () => {
    const { media, playbacks, opening, late } = cameras();
    opening.hang = true;
    const open = expect(media.getUserMedia(camera_request("test-video:a.webm"))).rejects.toEqual({
      code: "CAMERA_TIMEOUT",
      message: "測試影片開啟逾時",
    });
    await vi.advanceTimersByTimeAsync(20_000);
    await open;
    late[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(playbacks[0]!.disposed).toBe(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CameraDeviceManager, type CameraConnection } from "../../../src/camera/camera_device_manager";
import { CameraPermissionProbe, settle_permission_request } from "../../../src/camera/camera_permission_probe";
import { choose_preferred_device, type CameraDevice } from "../../../src/camera/device_preference";
import { MediaDevicesAdapter } from "../../../src/camera/media_devices_adapter";
import type { AppError } from "../../../src/bridge/app_error";
import { FakeMediaSource, platform_error } from "../../support/fake_media";
import { system_clock } from "../../../src/platform/clock";

const device = (deviceId: string, label: string): CameraDevice => ({ deviceId, label, kind: "videoinput" });

describe("choose_preferred_device", () => {
  it.each([
    ["HD USB Camera", true],
    ["Desk View Camera", true],
    ["DeskView", true],
    ["usb camera (046d:0825)", true],
    ["USB2.0 HD UVC WebCam", false],
    ["usbcam", false],
    ["Integrated Camera", false],
  ])("label %s qualifies: %s", (label, qualifies) => {
    expect(choose_preferred_device([device("a", label)], null, true)?.deviceId ?? null).toBe(qualifies ? "a" : null);
  });

  it("prefers the saved device, then USB, then Desk View, in list order", () => {
    const list = [device("built-in", "Integrated Camera"), device("desk", "Desk View Camera"), device("usb", "HD USB Camera")];
    expect(choose_preferred_device(list, "built-in", true)?.deviceId).toBe("built-in");
    expect(choose_preferred_device(list, "gone", true)?.deviceId).toBe("usb");
    expect(choose_preferred_device(list.slice(0, 2), null, true)?.deviceId).toBe("desk");
    expect(choose_preferred_device(list, null, false)?.deviceId).toBe("built-in");
  });

  it("never picks a test video by its label, but opens a saved one", () => {
    const list = [device("test-video:usb receipt", "Test: usb receipt"), device("test-video:desk", "Test: desk view")];
    expect(choose_preferred_device(list, null, true)).toBeNull();
    expect(choose_preferred_device(list, "test-video:desk", true)?.deviceId).toBe("test-video:desk");
  });
});

describe("MediaDevicesAdapter", () => {
  it("fails clearly without platform media devices", async () => {
    const adapter = new MediaDevicesAdapter(undefined);
    await expect(adapter.getUserMedia({ video: true, audio: false })).rejects.toMatchObject({ code: "UNKNOWN", message: expect.stringContaining("getUserMedia") });
    await expect(adapter.enumerateDevices()).rejects.toMatchObject({ code: "UNKNOWN" });
    expect(() => adapter.onDeviceChange(() => {})()).not.toThrow();
  });
});

function managed(media: FakeMediaSource) {
  const states: CameraConnection[] = [];
  const errors: AppError[] = [];
  const streams: Array<unknown> = [];
  const selected: Array<string | null> = [];
  const manager = new CameraDeviceManager(media, system_clock, {
    onStateChange: (s) => states.push(s),
    onError: (e) => errors.push(e),
    onStream: (s) => streams.push(s),
    onSelectedDeviceChange: (id) => selected.push(id),
  });
  return { manager, states, errors, streams, selected };
}

describe("CameraDeviceManager", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("opens the preferred camera with the camera request", async () => {
    const media = new FakeMediaSource(["cam", "Integrated Camera"], ["usb", "HD USB Camera"]);
    const { manager, states, selected, streams } = managed(media);
    const stream = await manager.connectPreferred(null, { preferUsbOrDeskView: true });
    expect(states).toEqual(["enumerating", "connecting", "connected"]);
    expect(selected).toEqual(["usb"]);
    expect(streams).toEqual([stream]);
    expect(manager.getDevices().map((d) => d.deviceId)).toEqual(["cam", "usb"]);
    expect(media.opened[0]!.track.settings.deviceId).toBe("usb");
  });

  it.each([
    [[["cam", "Integrated Camera"]] as Array<[string, string]>, "CAMERA_NEEDS_MANUAL_SELECTION", "disconnected"],
    [[] as Array<[string, string]>, "NO_CAMERA", "no-device"],
  ])("with devices %j it fails with %s and state %s", async (devices, code, state) => {
    const { manager, states, errors } = managed(new FakeMediaSource(...devices));
    await expect(manager.connectPreferred(null, { preferUsbOrDeskView: true })).rejects.toMatchObject({ code });
    expect(states.at(-1)).toBe(state);
    expect(errors.map((e) => e.code)).toEqual([code]);
  });

  it.each([
    ["NotFoundError", false, "NO_CAMERA", "no-device"],
    ["NotAllowedError", false, "PERMISSION_DENIED", "error"],
    ["NotReadableError", false, "UNKNOWN", "error"],
    ["NotReadableError", true, "CAMERA_DISCONNECTED", "disconnected"],
  ])("an opening failing with %s (switch %s) gives %s and %s", async (name, isSwitch, code, state) => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    const { manager, states, errors } = managed(media);
    media.failNext = platform_error(name);
    const opening = isSwitch ? manager.switchTo("usb") : manager.connect("usb");
    await expect(opening).rejects.toMatchObject({ code });
    expect(states.at(-1)).toBe(state);
    expect(errors).toHaveLength(1);
  });

  it("a listing started ahead is the one the opening uses, and its failure is the opening's", async () => {
    const media = new FakeMediaSource(["usb", "HD USB Camera"]);
    const { manager, states, errors } = managed(media);
    const listing = manager.startListing();
    expect(states).toEqual([]);
    await manager.connectPreferred(null, { preferUsbOrDeskView: true, listing });
    expect(media.enumerated).toBe(1);
    expect(manager.getSelectedDeviceId()).toBe("usb");

    media.enumerateFailure = platform_error("NotReadableError");
    const failing = manager.startListing();
    await expect(manager.connectPreferred(null, { preferUsbOrDeskView: true, listing: failing }))
      .rejects.toMatchObject({ code: "UNKNOWN", message: "NotReadableError" });
    expect(states.at(-1)).toBe("error");
    expect(errors).toHaveLength(1);
  });

  it("a second opening supersedes the first, whose late stream is released", async () => {
    const media = new FakeMediaSource(["a", "USB a"], ["b", "USB b"]);
    media.manual = true;
    const { manager, errors } = managed(media);
    const first = manager.connect("a");
    const second = manager.connect("b");
    await vi.advanceTimersByTimeAsync(0);
    media.pending[0]!.resolve(media.stream_for(media.pending[0]!.constraints));
    await expect(first).rejects.toMatchObject({ code: "CAMERA_DISCONNECTED", message: "攝影機請求已由較新的選擇取代" });
    expect(media.opened[0]!.track.readyState).toBe("ended");
    media.pending[1]!.resolve(media.stream_for(media.pending[1]!.constraints));
    await second;
    expect(manager.getSelectedDeviceId()).toBe("b");
    expect(errors).toEqual([]);
  });

  it("times out an opening after 15 s and releases the stream that comes later", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    media.manual = true;
    const { manager, states } = managed(media);
    const opening = manager.connect("usb");
    const failed = expect(opening).rejects.toMatchObject({ code: "CAMERA_TIMEOUT", message: "開啟攝影機等候逾時" });
    await vi.advanceTimersByTimeAsync(15_000);
    await failed;
    expect(states.at(-1)).toBe("error");
    await vi.advanceTimersByTimeAsync(0);
    media.pending[0]!.resolve(media.stream_for(media.pending[0]!.constraints));
    await vi.advanceTimersByTimeAsync(0);
    expect(media.opened[0]!.track.readyState).toBe("ended");
    expect(manager.getCurrentStream()).toBeNull();
  });

  it("times out an enumeration after 10 s", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    media.enumerateHangs = true;
    const { manager } = managed(media);
    const opening = manager.connectPreferred(null, { preferUsbOrDeskView: true });
    const failed = expect(opening).rejects.toMatchObject({ code: "CAMERA_TIMEOUT", message: "列舉攝影機等候逾時" });
    await vi.advanceTimersByTimeAsync(10_000);
    await failed;
  });

  it("unplugging the open camera with another present reports it and opens nothing", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"], ["cam", "Integrated Camera"]);
    const { manager, states, errors, streams } = managed(media);
    await manager.connectPreferred(null, { preferUsbOrDeskView: true });
    manager.startDeviceWatch();
    manager.startDeviceWatch();
    expect(media.listenerCount()).toBe(1);
    media.unplug("usb");
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe("disconnected");
    expect(errors.map((e) => e.message)).toEqual(["原攝影機已斷線，等待使用者確認是否切換設備"]);
    expect(streams.at(-1)).toBeNull();
    expect(media.opened).toHaveLength(1);
    media.unplug("cam");
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe("disconnected");
    manager.stopDeviceWatch();
    expect(media.listenerCount()).toBe(0);
  });

  it("a rescan with the open camera still listed restores the state", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    const { manager, states } = managed(media);
    await manager.connect("usb");
    await manager.rescanAndRecover();
    expect(states.slice(-2)).toEqual(["enumerating", "connected"]);
    expect(await manager.enumerate()).toHaveLength(1);
    expect(manager.getState()).toBe("connected");
  });

  it("a rescan that overlaps an opening leaves the state the opening reached", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    media.manual = true;
    const { manager, states } = managed(media);
    const opening = manager.connect("usb");
    await vi.advanceTimersByTimeAsync(0);
    let listed!: () => void;
    const held = new Promise<void>((resolve) => { listed = resolve; });
    const list = media.enumerateDevices.bind(media);
    media.enumerateDevices = async () => { await held; return list(); };
    const rescan = manager.rescanAndRecover();
    media.pending[0]!.resolve(media.stream_for(media.pending[0]!.constraints));
    await opening;
    listed();
    await rescan;
    expect(manager.getState()).toBe("connected");
    expect(states.at(-1)).toBe("connected");
  });

  it("disconnect releases the stream and always tells onStream", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    const { manager, streams, states } = managed(media);
    manager.disconnect();
    expect(streams).toEqual([null]);
    await manager.connect("usb");
    manager.disable();
    expect(media.opened[0]!.track.readyState).toBe("ended");
    expect(states.at(-1)).toBe("disconnected");
  });
});

describe("CameraPermissionProbe", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [null, "granted"],
    ["NotAllowedError", "denied"],
    ["NotFoundError", "granted"],
    ["OverconstrainedError", "granted"],
    ["SecurityError", "restricted"],
  ])("a request failing with %s gives %s", async (name, state) => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    if (name !== null) media.failNext = platform_error(name);
    const changes: string[] = [];
    const probe = new CameraPermissionProbe(media, system_clock, (s) => changes.push(s));
    expect(await probe.request()).toBe(state);
    expect(changes).toEqual(["requesting", state]);
    for (const stream of media.opened) expect(stream.track.readyState).toBe("ended");
  });

  it("an unclassified failure (a busy camera) stays unknown and is not taken for a refusal", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    media.failNext = platform_error("NotReadableError");
    const probe = new CameraPermissionProbe(media, system_clock);
    const settled = await settle_permission_request(probe, false, () => true);
    expect(settled.state).toBe("unknown");
    expect(settled.error).toMatchObject({ code: "UNKNOWN" });
    expect(probe.getState()).toBe("unknown");
  });

  it("times out after 30 s and does not store states once no longer current", async () => {
    const media = new FakeMediaSource(["usb", "USB cam"]);
    media.manual = true;
    const probe = new CameraPermissionProbe(media, system_clock);
    const request = probe.request();
    const failed = expect(request).rejects.toMatchObject({ code: "CAMERA_TIMEOUT", message: "等候攝影機權限逾時，請確認權限提示" });
    await vi.advanceTimersByTimeAsync(30_000);
    await failed;
    media.pending[0]!.resolve(media.stream_for(media.pending[0]!.constraints));
    await vi.advanceTimersByTimeAsync(0);
    expect(media.opened[0]!.track.readyState).toBe("ended");

    media.manual = false;
    let current = true;
    const stale = probe.request(() => current);
    current = false;
    expect(await stale).toBe("granted");
    expect(probe.getState()).toBe("requesting");
  });
});

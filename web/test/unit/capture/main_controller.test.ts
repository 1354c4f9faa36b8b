import { afterEach, describe, expect, it, vi } from "vitest";
import { platform_error } from "../../support/fake_media";
import { controller_harness, flush, found, sample, stability } from "../../support/controller_harness";

afterEach(() => {
  vi.useRealTimers();
});

describe("MainController camera intents", () => {
  it("with the permission denied shows the settings advice and opens nothing", async () => {
    const h = controller_harness();
    h.media.failNext = platform_error("NotAllowedError");
    await h.controller.openCamera(false);
    expect(h.store.getState().permission).toBe("denied");
    expect(h.shown.errors).toHaveBeenCalledWith({ code: "PERMISSION_DENIED", message: "攝影機權限無法使用，請在系統設定中允許後重試" });
    expect(h.media.opened).toHaveLength(0);
    expect(h.devices.getCurrentStream()).toBeNull();
    expect(h.records).toContainEqual({ event: "camera", phase: "info", stage: "permission", reason: "denied" });
  });

  it("leaves the permission unknown when the permission request times out", async () => {
    vi.useFakeTimers();
    const h = controller_harness();
    h.media.manual = true;
    const opening = h.controller.openCamera(false);
    await vi.advanceTimersByTimeAsync(30_000);
    await opening;
    expect(h.store.getState().permission).toBe("unknown");
    expect(h.shown.errors).toHaveBeenCalledWith(expect.objectContaining({ code: "CAMERA_TIMEOUT" }));
    expect(h.shown.errors).not.toHaveBeenCalledWith(expect.objectContaining({ code: "PERMISSION_DENIED" }));
    expect(h.devices.getCurrentStream()).toBeNull();
  });

  it.each([
    ["a camera", null, true],
    ["no camera found", "NotFoundError", true],
    ["a refusal", "NotAllowedError", false],
  ])("reads the device list once, while the probe waits (%s), and opens only once it granted", async (_, probeError, opens) => {
    const h = controller_harness();
    h.media.manual = true;
    const opening = h.controller.openCamera(false);
    await vi.waitFor(() => expect(h.media.pending).toHaveLength(1));
    expect(h.media.enumerated).toBe(1);
    const probe = h.media.pending[0]!;
    if (probeError === null) probe.resolve(h.media.stream_for(probe.constraints));
    else probe.reject(platform_error(probeError));
    if (opens) {
      await vi.waitFor(() => expect(h.media.pending).toHaveLength(2));
      const open = h.media.pending[1]!;
      expect(open.constraints.video).toMatchObject({ deviceId: { exact: "usb-1" } });
      open.resolve(h.media.stream_for(open.constraints));
    }
    await opening;
    expect(h.media.enumerated).toBe(1);
    expect(h.media.pending).toHaveLength(opens ? 2 : 1);
    expect(h.devices.getCurrentStream() !== null).toBe(opens);
  });

  it("a device list failing while the probe refuses shows only the refusal", async () => {
    const h = controller_harness();
    h.media.enumerateFailure = platform_error("NotReadableError");
    h.media.failNext = platform_error("NotAllowedError");
    await h.controller.openCamera(false);
    expect(h.media.enumerated).toBe(1);
    expect(h.shown.errors).toHaveBeenCalledTimes(1);
    expect(h.shown.errors).toHaveBeenCalledWith({ code: "PERMISSION_DENIED", message: "攝影機權限無法使用，請在系統設定中允許後重試" });
  });

  it("lets a later camera request win over an earlier one still opening", async () => {
    const h = controller_harness();
    h.store.setPermission("granted");
    h.media.manual = true;
    const first = h.controller.openCamera(false);
    await vi.waitFor(() => expect(h.media.pending).toHaveLength(1));
    const second = h.controller.selectCamera("usb-2");
    await vi.waitFor(() => expect(h.media.pending).toHaveLength(2));
    const [early, late] = h.media.pending;
    early!.resolve(h.media.stream_for(early!.constraints));
    late!.resolve(h.media.stream_for(late!.constraints));
    await Promise.all([first, second]);
    await flush();
    expect(h.devices.getSelectedDeviceId()).toBe("usb-2");
    expect(h.video.srcObject).toBe(h.devices.getCurrentStream());
    expect(h.media.opened[0]!.track.readyState).toBe("ended");
    expect(h.shown.errors).not.toHaveBeenCalled();
  });

  it("warns when the saved camera is gone and another one was opened", async () => {
    const h = controller_harness({ settings: { selectedCameraId: "gone" } });
    await h.openCamera();
    expect(h.devices.getSelectedDeviceId()).toBe("usb-1");
    expect(h.shown.warnings).toHaveBeenCalledWith("上次使用的攝影機已變更，已切換到目前可用的攝影機");
    expect(h.sampler.start).toHaveBeenCalled();
  });

  it("shows a failed connection", async () => {
    const h = controller_harness();
    h.store.setPermission("granted");
    h.media.failNext = platform_error("NotReadableError");
    await h.controller.openCamera(false);
    expect(h.shown.errors).toHaveBeenCalledWith(expect.objectContaining({ code: "UNKNOWN", message: "NotReadableError" }));
  });

  it("turning the camera off clears the framing and detaches the preview", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "manual" } });
    await h.openCamera();
    expect(h.store.getReceiptDetection()).toMatchObject({ manual: true });
    await h.controller.selectCamera(null);
    expect(h.store.getReceiptDetection()).toBeNull();
    expect(h.video.srcObject).toBeNull();
    expect(h.sampler.isRunning()).toBe(false);
    expect(h.logs).toContain("攝影機已由使用者關閉");
  });

  it("switches to any available camera on the notice action, also a built-in one", async () => {
    const h = controller_harness({ devices: [["built-in", "Integrated Camera"]], settings: { selectedCameraId: "gone-usb" } });
    h.store.setPermission("granted");
    await h.controller.switchToAvailableCamera();
    await flush();
    expect(h.devices.getSelectedDeviceId()).toBe("built-in");
    expect(h.shown.successes).toHaveBeenCalledWith("已切換到可用攝影機");
    expect(h.video.srcObject).toBe(h.devices.getCurrentStream());
  });

  it("a rescan that finds the open camera gone and no other says so", async () => {
    const h = controller_harness({ devices: [["usb-1", "HD USB Camera"]] });
    await h.openCamera();
    h.media.devices = [];
    await h.controller.rescan();
    expect(h.store.getState().camera.connection).toBe("no-device");
    expect(h.shown.errors).toHaveBeenLastCalledWith({ code: "NO_CAMERA", message: "未偵測到可用攝影機" });
    expect(h.video.srcObject).toBeNull();
  });

  it("does nothing while not ready", async () => {
    const h = controller_harness();
    h.store.setStartup({ status: "loading", errorCode: null, recovery: null });
    h.store.setPermission("granted");
    await h.controller.openCamera(false);
    await h.controller.rescan();
    expect(h.media.opened).toHaveLength(0);
  });
});

describe("MainController configureSettings", () => {
  it("applies the loaded settings to the preview, the detectors, the coordinator and the document gate", () => {
    const composite = { kind: "paper" as const, detect: () => ({ detected: true, kinds: [], elapsedMs: 0 }) };
    const h = controller_harness({ settings: { receiptFramingMode: "manual", autoDetectEnabled: false, mirrorPreview: true },
      compositeDetector: composite });
    expect(h.controller.getActiveDocumentDetector()).not.toBe(composite);
    const setMode = vi.spyOn(h.coordinator, "setReceiptFramingMode");
    const withGate = { ...h.settings(), autoDetectEnabled: true, documentDetection: { enabled: true, qrEnabled: true, paperEnabled: false } };
    h.controller.configureSettings(withGate);
    expect(h.controller.getActiveDocumentDetector()).toBe(composite);
    expect(h.video.style.transform).toBe("scaleX(-1)");
    expect(h.controller.autoDetectEnabled).toBe(true);
    expect(h.controller.receiptFramingMode).toBe("manual");
    expect(setMode).toHaveBeenLastCalledWith("manual");
    expect(h.store.getState().detection.enabled).toBe(true);
    expect(h.detector.configure).toHaveBeenLastCalledWith(withGate.stability);
    expect(h.tracker.configure).toHaveBeenLastCalledWith(expect.objectContaining({ stableFrameCount: withGate.receiptStableFrameCount }));
    expect(h.logs).toContain("文件識別門控：啟用");
  });
});

describe("MainController stream changes", () => {
  it("a lost stream ends manual targeting, restores automatic capture and clears the framing", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "auto", autoDetectEnabled: true } });
    await h.openCamera();
    await h.controller.requestManualCapture();
    expect(h.controller.manualCaptureTargeting).toBe(true);
    expect(h.controller.autoDetectEnabled).toBe(false);
    const setManual = vi.spyOn(h.coordinator, "setManualReceiptGeometry");
    await h.controller.onStreamChanged(null);
    expect(h.controller.manualCaptureTargeting).toBe(false);
    expect(h.controller.autoDetectEnabled).toBe(true);
    expect(setManual).toHaveBeenCalledWith(null);
    expect(h.tracker.reset).toHaveBeenCalled();
    expect(h.store.getReceiptDetection()).toBeNull();
    expect(h.video.srcObject).toBeNull();
    expect(h.sampler.isRunning()).toBe(false);
  });

  it("starts sampling with the receipt interval in auto framing and the stability interval otherwise", async () => {
    for (const [mode, interval] of [["auto", 200], ["off", 100]] as const) {
      const h = controller_harness({ settings: { receiptFramingMode: mode, autoDetectEnabled: true } });
      await h.openCamera();
      expect(h.sampler.start).toHaveBeenLastCalledWith(h.video, { sampleIntervalMs: interval, comparisonWidth: 320 });
    }
  });

  it("does not sample with automatic capture off and framing off", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "off", autoDetectEnabled: false } });
    await h.openCamera();
    expect(h.video.srcObject).not.toBeNull();
    expect(h.sampler.start).not.toHaveBeenCalled();
  });
});

describe("MainController sample loop", () => {
  const liveGate = (h: ReturnType<typeof controller_harness>) =>
    (h.store.getState().detection.liveMetrics as { gateStatusText: string }).gateStatusText;

  it("in auto framing never captures a stable picture without a locked rectangle", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "auto", autoDetectEnabled: true } });
    await h.openCamera();
    const gates: string[] = [];
    for (const detection of [undefined, found(false), found(false)]) {
      if (detection) h.detections.push(detection);
      h.results.push(stability(true));
      await h.controller.onSample(sample);
      gates.push(liveGate(h));
    }
    expect(gates).toEqual(["尋找四邊形發票中…", "等待選框", "等待選框"]);
    expect(h.saves).toEqual([]);
    // Once locked, a following run of steady samples does capture the cropped receipt.
    h.detections.push(found(true), found(true));
    h.results.push(stability(true), stability(true));
    await h.controller.onSample(sample);
    await h.controller.onSample(sample);
    expect(h.saves).toEqual(["receipt"]);
  });

  it("goes dormant after three samples without a receipt or motion, and motion wakes it", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "auto", autoDetectEnabled: true } });
    await h.openCamera();
    for (let i = 0; i < 3; i += 1) await h.controller.onSample(sample);
    expect(liveGate(h)).toBe("等待發票");
    await h.controller.onSample(sample);
    expect(h.tracker.detect).toHaveBeenCalledTimes(3);
    h.motions.push({ active: true, confirmed: false, distance: 0.05, changedPixelRatio: 0.1 });
    await h.controller.onSample(sample);
    expect(h.tracker.detect).toHaveBeenCalledTimes(4);
    expect(liveGate(h)).toBe("尋找四邊形發票中…");
  });

  it("drops a sample that was being processed when the camera changed", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "auto", autoDetectEnabled: true } });
    await h.openCamera();
    h.tracker.detect.mockImplementationOnce(async () => {
      await h.controller.selectCamera("usb-2");
      return found(true);
    });
    h.results.push(stability(true));
    await h.controller.onSample(sample);
    await flush();
    expect(h.store.getReceiptDetection()).toBeNull();
    expect(h.saves).toEqual([]);
  });

  it("a resize during a capture leaves the detectors alone; an idle resize resets them", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "auto", autoDetectEnabled: false } });
    await h.openCamera();
    await h.controller.setReceiptFramingMode("off");
    h.holdFrameGrabs();
    const capturing = h.controller.requestManualCapture();
    await vi.waitFor(() => expect(h.frameGrabs).toHaveLength(1));
    await h.controller.setReceiptFramingMode("auto");
    h.motion.reset.mockClear();
    h.detector.resetMeasurement.mockClear();
    const invalidate = vi.spyOn(h.coordinator, "invalidatePreview");
    const before = h.controller.resolutionGeneration;
    h.video.fire("resize");
    expect(h.controller.resolutionGeneration).toBe(before + 1);
    expect(h.motion.reset).not.toHaveBeenCalled();
    expect(h.detector.resetMeasurement).not.toHaveBeenCalled();
    expect(invalidate).not.toHaveBeenCalled();
    h.frameGrabs[0]!.resolve(1);
    await capturing;
    h.video.fire("resize");
    expect(h.motion.reset).toHaveBeenCalledOnce();
    expect(h.detector.resetMeasurement).toHaveBeenCalledOnce();
    expect(invalidate).toHaveBeenCalledOnce();
  });
});

describe("MainController update pause and shutdown", () => {
  it("refuses to pause while a capture runs, and resuming restarts the loop", async () => {
    const h = controller_harness({ settings: { receiptFramingMode: "off", autoDetectEnabled: true } });
    await h.openCamera();
    h.holdFrameGrabs();
    const capturing = h.controller.requestManualCapture();
    await vi.waitFor(() => expect(h.frameGrabs).toHaveLength(1));
    expect(h.controller.isBusyForUpdate()).toBe(true);
    expect(h.controller.pauseForUpdate()).toBe(false);
    h.frameGrabs[0]!.resolve(1);
    await capturing;
    expect(h.controller.pauseForUpdate()).toBe(true);
    expect(h.controller.ready).toBe(false);
    expect(h.sampler.isRunning()).toBe(false);
    await h.controller.onSample(sample);
    expect(h.detector.evaluate).not.toHaveBeenCalled();
    h.sampler.start.mockClear();
    h.controller.resumeAfterUpdate();
    expect(h.controller.ready).toBe(true);
    expect(h.sampler.start).toHaveBeenCalledOnce();
  });

  it("shuts down once: the camera is released and the resize listener removed", async () => {
    const h = controller_harness();
    await h.openCamera();
    const stream = h.devices.getCurrentStream();
    h.controller.shutdown();
    h.controller.shutdown();
    expect(h.controller.ready).toBe(false);
    expect(h.video.listenerCount("resize")).toBe(0);
    expect(h.devices.getCurrentStream()).toBeNull();
    expect(stream?.getTracks()[0]?.readyState).toBe("ended");
    expect(h.video.srcObject).toBeNull();
  });
});

describe("MainController notice actions", () => {
  it("runs the camera actions through its own intents", async () => {
    const h = controller_harness();
    h.store.setPermission("granted");
    h.controller.runNoticeAction("reconnect-camera");
    await vi.waitFor(() => expect(h.devices.getCurrentStream()).not.toBeNull());
  });

  it("passes actions of plugged-in intents through, and does nothing without them", async () => {
    const h = controller_harness();
    expect(() => h.controller.runNoticeAction("switch-to-today-batch")).not.toThrow();
    expect(await h.controller.loginWithCredential("sk-x")).toMatchObject({ ok: false });
    expect(h.controller.canUpload()).toBe(false);
    expect(await h.controller.cleanOldPhotos(true)).toBeNull();
  });
});

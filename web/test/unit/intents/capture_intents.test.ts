import { describe, expect, it, vi } from "vitest";
import { CaptureCoordinator } from "../../../src/capture/capture_coordinator";
import { CaptureScene } from "../../../src/capture/capture_scene";
import { CaptureIntents, NO_STABLE_RECEIPT_TEXT, type CaptureIntentHost } from "../../../src/intents/capture_intents";
import { AlwaysPassDetector } from "../../../src/detect/document_gate";
import type { Geometry } from "../../../src/detect/types";
import { default_settings } from "../../../src/settings/app_settings";
import { merge_settings } from "../../../src/settings/normalize";
import type { AppSettings, PartialSettings } from "../../../src/settings/app_settings";
import { AppStateStore } from "../../../src/state/app_state_store";

const stable = { stable: true, state: "stable" as const,
  metrics: { similarity: 1, meanPixelDifference: 0, stableCount: 3, changedSinceCapture: true } };
const locked: Geometry = { bounds: { x: 0.2, y: 0.1, width: 0.5, height: 0.7 }, confidence: 0.9,
  corners: [{ x: 0.2, y: 0.1 }, { x: 0.7, y: 0.1 }, { x: 0.7, y: 0.8 }, { x: 0.2, y: 0.8 }] };

function harness(options: { mode?: AppSettings["receiptFramingMode"]; saveFails?: boolean } = {}) {
  let settings: AppSettings = merge_settings(default_settings(), { receiptFramingMode: options.mode ?? "auto" });
  const saves: string[] = [];
  const store = new AppStateStore(settings);
  const tracker = { reset: vi.fn(), setManualGeometry: vi.fn(), configure: vi.fn(), markCaptured: vi.fn(),
    detect: vi.fn(async () => ({ detected: false, stable: false, consecutiveFrames: 0, geometry: null, textScore: 0,
      changedSinceCapture: false })) };
  const coordinator = new CaptureCoordinator<object, { id: number }>({
    getVideo: () => ({}),
    captureFrame: async () => ({ id: 1 }),
    captureReceiptFrame: async () => ({ id: 2 }),
    savePhoto: async () => { saves.push("photo"); return { path: "/p/a.jpg" }; },
    saveReceipt: async (_frame, geometry) => { saves.push(`receipt ${JSON.stringify(geometry?.bounds)}`); return { path: "/p/b.jpg" }; },
    detector: { markCaptured: vi.fn(), reset: vi.fn() },
    documentDetector: new AlwaysPassDetector(),
    previewReceiptDetector: tracker,
    clock: () => 0,
    getCooldownMs: () => 1000,
    onEvent: () => {},
  });
  coordinator.setReceiptFramingMode(settings.receiptFramingMode);
  const persisted: PartialSettings[] = [];
  const host: { -readonly [K in keyof CaptureIntentHost]: CaptureIntentHost[K] } = {
    ready: true,
    samplingGeneration: 0,
    autoDetectEnabled: true,
    receiptFramingMode: settings.receiptFramingMode,
    manualCaptureTargeting: false,
    receiptEditInProgress: false,
    repairInProgress: false,
    invalidateSampling: vi.fn(() => { host.samplingGeneration += 1; }),
    startDetectionLoop: vi.fn(),
    stopSampler: vi.fn(),
    handleOutcome: vi.fn(),
    leaveDormancy: vi.fn(),
    clearStabilityRegion: vi.fn(),
    configureDiagnostics: vi.fn(),
    persistSettings: vi.fn(async (partial: PartialSettings) => {
      if (options.saveFails) return false;
      persisted.push(partial);
      settings = merge_settings(settings, partial);
      return true;
    }),
  };
  const scene = new CaptureScene();
  const editor = { getTarget: vi.fn((): string | null => "/p/b.jpg"), recaptureAndOverwrite: vi.fn(async () => ({ path: "/p/b.jpg" })) };
  const notifications = { notifyInfo: vi.fn(), notifyError: vi.fn() };
  const gate = { select: vi.fn() };
  const intents = new CaptureIntents(host, {
    store, notifications, settings: { getSettings: () => settings }, coordinator,
    detector: { reset: vi.fn() }, receiptDetector: tracker, receiptEditor: editor, captureScene: scene,
    documentGate: gate, alwaysPass: new AlwaysPassDetector(),
    createCompositeDetector: (s) => (s.qrEnabled ? { kind: "qr" as const, detect: () => ({ detected: true, kinds: [], elapsedMs: 0 }) } : null),
    runtimeLog: vi.fn(), log: vi.fn(),
  });
  return { intents, host, coordinator, store, saves, tracker, scene, editor, notifications, gate, persisted,
    settings: () => settings };
}

describe("manual capture in automatic framing", () => {
  it("shows the default rectangle on the first press and saves the adjusted rectangle on the second", async () => {
    const h = harness();
    await h.intents.requestManualCapture();
    expect(h.saves).toEqual([]);
    expect(h.host.manualCaptureTargeting).toBe(true);
    expect(h.host.autoDetectEnabled).toBe(false);
    expect(h.store.getReceiptDetection()).toMatchObject({ manual: true, geometry: { bounds: { x: 0.1, y: 0.1, width: 0.8, height: 0.8 } } });
    expect(h.notifications.notifyInfo).toHaveBeenCalledWith("已顯示手動框選範圍，調整後再次按下「手動拍照」即可儲存");

    expect(await h.intents.adjustReceiptRegion({ x: 0.25, y: 0.2, width: 0.5, height: 0.6 })).toBeNull();
    expect(h.editor.recaptureAndOverwrite).not.toHaveBeenCalled();
    await h.intents.requestManualCapture();
    expect(h.saves).toEqual(['receipt {"x":0.25,"y":0.2,"width":0.5,"height":0.6}']);
    expect(h.host.manualCaptureTargeting).toBe(false);
    expect(h.host.autoDetectEnabled).toBe(true);
    expect(h.host.startDetectionLoop).toHaveBeenCalled();
    expect(h.store.getReceiptDetection()).toMatchObject({ manual: false });
  });

  it("captures at once when automatic capture is off", async () => {
    const h = harness();
    h.host.autoDetectEnabled = false;
    await h.intents.requestManualCapture();
    expect(h.saves).toEqual(["photo"]);
    expect(h.host.handleOutcome).toHaveBeenCalledWith(expect.objectContaining({ status: "saved" }));
  });
});

describe("manual framing", () => {
  it("moves the rectangle used by the next automatic capture and overwrites nothing", async () => {
    const h = harness({ mode: "manual" });
    await h.intents.setReceiptFramingMode("manual");
    expect(await h.intents.adjustReceiptRegion({ x: 0.3, y: 0.3, width: 0.4, height: 0.4 })).toBeNull();
    expect(await h.coordinator.requestAutoCapture(stable)).toMatchObject({ status: "saved" });
    expect(h.saves).toEqual(['receipt {"x":0.3,"y":0.3,"width":0.4,"height":0.4}']);
    expect(h.editor.recaptureAndOverwrite).not.toHaveBeenCalled();
  });

  it("keeps capturing automatically after the switch is turned off and on", async () => {
    const h = harness({ mode: "manual" });
    await h.intents.setReceiptFramingMode("manual");
    await h.intents.toggleAutoDetect(false);
    await h.intents.toggleAutoDetect(true);
    expect(await h.coordinator.requestAutoCapture(stable)).toMatchObject({ status: "saved" });
    expect(h.persisted).toContainEqual({ autoDetectEnabled: true });
  });

  it("no longer captures automatically once the mode is switched to auto without a locked rectangle", async () => {
    const h = harness({ mode: "manual" });
    await h.intents.setReceiptFramingMode("manual");
    await h.intents.setReceiptFramingMode("auto");
    expect(h.store.getReceiptDetection()).toBeNull();
    expect(await h.coordinator.requestAutoCapture(stable)).toBeNull();
  });
});

describe("re-cut of the last receipt", () => {
  function with_locked_detection(h: ReturnType<typeof harness>) {
    h.store.setReceiptDetection({ detected: true, stable: true, consecutiveFrames: 5, geometry: locked, textScore: 1,
      changedSinceCapture: false });
  }
  const region = { x: 0.2, y: 0.1, width: 0.6, height: 0.8 };

  it("overwrites the saved receipt with the new region while the scene is the captured one", async () => {
    const h = harness();
    with_locked_detection(h);
    h.scene.markCaptured(h.host.samplingGeneration);
    expect(await h.intents.adjustReceiptRegion(region)).toBeNull();
    const [target, geometry] = h.editor.recaptureAndOverwrite.mock.calls[0] as unknown as [string, Geometry];
    expect(target).toBe("/p/b.jpg");
    expect(geometry).toEqual({ bounds: region, confidence: 0.9, approximate: true });
    expect(h.tracker.setManualGeometry).toHaveBeenCalledWith(geometry);
    expect(h.host.receiptEditInProgress).toBe(false);
  });

  it.each([
    ["no capture in this scene", () => {}],
    ["sampling restarted since the capture", (h: ReturnType<typeof harness>) => { h.scene.markCaptured(h.host.samplingGeneration); h.host.invalidateSampling(); }],
    ["motion confirmed since the capture", (h: ReturnType<typeof harness>) => { h.scene.markCaptured(h.host.samplingGeneration); h.scene.markMotion(); }],
    ["no saved receipt", (h: ReturnType<typeof harness>) => { h.scene.markCaptured(h.host.samplingGeneration); h.editor.getTarget.mockReturnValue(null); }],
  ] as const)("refuses without taking a still when %s", async (_name, arrange) => {
    const h = harness();
    with_locked_detection(h);
    arrange(h as ReturnType<typeof harness>);
    expect(await h.intents.adjustReceiptRegion(region)).toMatchObject({ code: "INVALID_ARGUMENT", message: NO_STABLE_RECEIPT_TEXT });
    expect(h.editor.recaptureAndOverwrite).not.toHaveBeenCalled();
  });

  it.each([
    ["no stable receipt", null, region, NO_STABLE_RECEIPT_TEXT],
    ["outside the frame", locked, { x: 0.5, y: 0, width: 0.6, height: 0.5 }, "收據框選範圍無效"],
    ["empty", locked, { x: 0, y: 0, width: 0, height: 0.5 }, "收據框選範圍無效"],
    ["not a number", locked, { x: Number.NaN, y: 0, width: 0.5, height: 0.5 }, "收據框選範圍無效"],
  ] as const)("rejects a region when %s", async (_name, geometry, bounds, message) => {
    const h = harness({ mode: "manual" });
    if (geometry) h.store.setReceiptDetection({ detected: true, stable: true, consecutiveFrames: 5, geometry, textScore: 1, changedSinceCapture: false });
    expect(await h.intents.adjustReceiptRegion(bounds)).toMatchObject({ code: "INVALID_ARGUMENT", message });
    expect(h.notifications.notifyError).toHaveBeenCalledOnce();
  });

  it("shows a failed overwrite with the save wording and clears the edit mark", async () => {
    const h = harness();
    with_locked_detection(h);
    h.scene.markCaptured(h.host.samplingGeneration);
    h.editor.recaptureAndOverwrite.mockRejectedValueOnce(new Error(""));
    expect(await h.intents.adjustReceiptRegion(region)).toMatchObject({ code: "UNKNOWN", message: "重新裁切收據失敗" });
    expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "重新裁切收據失敗" }), { operation: "save" });
    expect(h.host.receiptEditInProgress).toBe(false);
  });
});

describe("receipt settings", () => {
  it.each([
    ["receiptBottomThreshold", 0.4], ["receiptBottomThreshold", 0.96], ["receiptMaxAreaRatio", 0.05],
    ["receiptStableFrameCount", 1], ["receiptStableFrameCount", 2.5], ["receiptStableFrameCount", 31],
    ["receiptStableFrameCount", Number.NaN], ["saveDirectory", 5], ["__proto__", 5],
  ] as const)("refuses %s = %s and changes nothing", async (key, value) => {
    const h = harness();
    expect(await h.intents.updateReceiptSetting(key, value)).toBe(false);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "收據參數超出有效範圍" }));
    expect(h.host.persistSettings).not.toHaveBeenCalled();
    expect(h.tracker.configure).not.toHaveBeenCalled();
  });

  it("reconfigures the tracker from the saved settings", async () => {
    const h = harness();
    expect(await h.intents.updateReceiptSetting("receiptStableFrameCount", 8)).toBe(true);
    expect(h.tracker.configure).toHaveBeenCalledWith(expect.objectContaining({ stableFrameCount: 8, bottomThreshold: 0.65 }));
  });

  it("reports a failed save as false and leaves the tracker alone", async () => {
    const h = harness({ saveFails: true });
    expect(await h.intents.updateReceiptSetting("receiptBottomThreshold", 0.8)).toBe(false);
    expect(h.tracker.configure).not.toHaveBeenCalled();
  });
});

describe("document gate selection", () => {
  it("selects a detector only when the switches change", () => {
    const h = harness();
    h.intents.applyDocumentDetectionSettings({ enabled: false, qrEnabled: true, paperEnabled: false });
    h.intents.applyDocumentDetectionSettings({ enabled: false, qrEnabled: true, paperEnabled: false });
    h.intents.applyDocumentDetectionSettings({ enabled: true, qrEnabled: true, paperEnabled: false });
    h.intents.applyDocumentDetectionSettings({ enabled: true, qrEnabled: false, paperEnabled: false });
    const chosen = h.gate.select.mock.calls.map(([d]) => d instanceof AlwaysPassDetector);
    expect(chosen).toEqual([true, false, true]);
  });
});

describe("not ready", () => {
  it("does nothing", async () => {
    const h = harness();
    h.host.ready = false;
    await h.intents.requestManualCapture();
    await h.intents.toggleAutoDetect(false);
    expect(await h.intents.updateReceiptSetting("receiptStableFrameCount", 5)).toBe(false);
    expect(h.saves).toEqual([]);
    expect(h.host.persistSettings).not.toHaveBeenCalled();
  });
});

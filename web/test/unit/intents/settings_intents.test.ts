import { describe, expect, it, vi } from "vitest";
import { SettingsIntents, type SettingsIntentHost } from "../../../src/intents/settings_intents";
import { default_settings, type AppSettings, type PartialSettings } from "../../../src/settings/app_settings";
import { merge_settings } from "../../../src/settings/normalize";

function harness(options: { updateFails?: unknown; resetFails?: unknown } = {}) {
  let settings: AppSettings = default_settings();
  const records: Record<string, unknown>[] = [];
  const host: { -readonly [K in keyof SettingsIntentHost]: SettingsIntentHost[K] } = {
    ready: true,
    isSampling: vi.fn(() => true),
    startDetectionLoop: vi.fn(),
    applyDocumentDetectionSettings: vi.fn(),
  };
  const store = { setSettings: vi.fn() };
  const notifications = { notifyInfo: vi.fn(), notifySuccess: vi.fn(), notifyError: vi.fn() };
  const detector = { configure: vi.fn() };
  const uploadService = { applySettings: vi.fn() };
  const noticeActions = { "retry-save": vi.fn(), "reconnect-camera": vi.fn(async () => { throw new Error("gone"); }) };
  const log = vi.fn();
  const update = vi.fn(async (partial: PartialSettings) => {
    if (options.updateFails !== undefined) throw options.updateFails;
    settings = merge_settings(settings, partial);
    return settings;
  });
  const intents = new SettingsIntents(host, {
    store, notifications, detector, uploadService, noticeActions,
    settings: { getSettings: () => settings, update, resetStabilityDefaults: vi.fn(async () => {
      if (options.resetFails !== undefined) throw options.resetFails;
      return settings;
    }) },
    runtimeLog: (record) => { records.push(record); },
    log,
  });
  return { intents, host, store, notifications, detector, uploadService, noticeActions, update, records, log };
}

describe("persistSettings", () => {
  it("writes a record for each reported key that changed and lets the upload queue re-read", async () => {
    const h = harness();
    expect(await h.intents.persistSettings({ retainOriginalCapture: true, uploadEnabled: false, receiptStableFrameCount: 7 })).toBe(true);
    expect(h.records).toEqual([{ event: "settings", phase: "info", stage: "changed", reason: "retainOriginalCapture", metrics: { value: 1 } }]);
    expect(h.store.setSettings).toHaveBeenCalledOnce();
    expect(h.uploadService.applySettings).toHaveBeenCalledOnce();
    expect(h.host.applyDocumentDetectionSettings).not.toHaveBeenCalled();
  });

  it("applies the document gate when the partial holds it", async () => {
    const h = harness();
    await h.intents.persistSettings({ documentDetection: { enabled: true, qrEnabled: true, paperEnabled: false } });
    expect(h.host.applyDocumentDetectionSettings).toHaveBeenCalledWith({ enabled: true, qrEnabled: true, paperEnabled: false });
  });

  it("reports a failed save as false with its record and notice, and stores nothing", async () => {
    const h = harness({ updateFails: { code: "CONFIG_WRITE_FAILED", message: "寫入失敗" } });
    expect(await h.intents.persistSettings({ mirrorPreview: false })).toBe(false);
    expect(h.records).toEqual([{ event: "settings", phase: "failure", stage: "save", errorCode: "CONFIG_WRITE_FAILED" }]);
    expect(h.notifications.notifyError).toHaveBeenCalledWith({ code: "CONFIG_WRITE_FAILED", message: "寫入失敗" }, { operation: "save" });
    expect(h.store.setSettings).not.toHaveBeenCalled();
    expect(h.uploadService.applySettings).not.toHaveBeenCalled();
  });
});

describe("failed saves of the panel's own buttons", () => {
  const failure = { code: "CONFIG_WRITE_FAILED", message: "寫入失敗" };

  it("a failed reset to the defaults is shown and recorded like any failed save, and announces nothing", async () => {
    const h = harness({ resetFails: failure });
    await expect(h.intents.resetStabilityDefaults()).resolves.toBeUndefined();
    expect(h.records).toEqual([{ event: "settings", phase: "failure", stage: "save", errorCode: "CONFIG_WRITE_FAILED" }]);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(failure, { operation: "save" });
    expect(h.notifications.notifyInfo).not.toHaveBeenCalled();
    expect(h.store.setSettings).not.toHaveBeenCalled();
    expect(h.detector.configure).not.toHaveBeenCalled();
  });

  it("live inspection logs its change only once saved", async () => {
    const failing = harness({ updateFails: failure });
    await failing.intents.toggleLiveInspection(true);
    expect(failing.records).toEqual([{ event: "settings", phase: "failure", stage: "save", errorCode: "CONFIG_WRITE_FAILED" }]);
    expect(failing.log).not.toHaveBeenCalled();
    const saving = harness();
    await saving.intents.toggleLiveInspection(true);
    expect(saving.records).toContainEqual({ event: "settings", phase: "info", stage: "live_inspection_enabled" });
  });
});

describe("stability parameters", () => {
  it.each([
    ["comparisonWidth", 400], ["stableFrameCount", 1.5], ["cooldownMs", Number.NaN], ["blankSimilarityThreshold", 0.5],
  ] as const)("refuses %s = %s without saving", async (key, value) => {
    const h = harness();
    expect(await h.intents.updateStabilityParam(key, value)).toBe(false);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "參數超出有效範圍，已還原為最近一次有效值" }));
    expect(h.update).not.toHaveBeenCalled();
  });

  it("saves a valid value, reconfigures the detector and restarts a running loop", async () => {
    const h = harness();
    expect(await h.intents.updateStabilityParam("cooldownMs", 2500)).toBe(true);
    expect(h.detector.configure).toHaveBeenCalledWith(expect.objectContaining({ cooldownMs: 2500, comparisonWidth: 320 }));
    expect(h.host.startDetectionLoop).toHaveBeenCalledOnce();
  });

  it("refuses an unknown algorithm and changes a known one without restarting the loop", async () => {
    const h = harness();
    expect(await h.intents.updateStabilityAlgorithm("sobel")).toBe(false);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "未知的穩定偵測演算法，已還原" }));
    expect(await h.intents.updateStabilityAlgorithm("grayscale")).toBe(true);
    expect(h.detector.configure).toHaveBeenCalledWith(expect.objectContaining({ algorithm: "grayscale" }));
    expect(h.host.startDetectionLoop).not.toHaveBeenCalled();
  });

  it("shows a failed save with the parameter wording and gives false", async () => {
    const h = harness({ updateFails: new Error("") });
    expect(await h.intents.updateStabilityParam("cooldownMs", 2000)).toBe(false);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "儲存參數失敗" }));
    expect(h.detector.configure).not.toHaveBeenCalled();
  });
});

describe("minimum visible characters", () => {
  it.each([0, 101, 2.5, Number.NaN])("refuses %s", async (count) => {
    const h = harness();
    expect(await h.intents.updateMinVisibleChars(count)).toBe(false);
    expect(h.update).not.toHaveBeenCalled();
  });

  it("saves and announces a valid count, and not a failed save", async () => {
    const h = harness();
    expect(await h.intents.updateMinVisibleChars(12)).toBe(true);
    expect(h.notifications.notifyInfo).toHaveBeenCalledWith("垃圾圖片文字門檻已更新為：12 字");
    const failing = harness({ updateFails: new Error("x") });
    expect(await failing.intents.updateMinVisibleChars(12)).toBe(false);
    expect(failing.notifications.notifyInfo).not.toHaveBeenCalled();
  });
});

describe("notice actions", () => {
  it("runs the action of a known id, does nothing for an unknown one and shows a failing action", async () => {
    const h = harness();
    h.intents.runNoticeAction("retry-save");
    h.intents.runNoticeAction("delete-everything");
    h.intents.runNoticeAction("open-system-settings");
    h.intents.runNoticeAction("reconnect-camera");
    expect(h.noticeActions["retry-save"]).toHaveBeenCalledOnce();
    // Where camera access is granted on Linux: the device's permissions and the desktop's privacy settings or prompt.
    // The help stays until dismissed: the user follows it in another window.
    expect(h.notifications.notifyInfo).toHaveBeenCalledWith(
      "請確認目前使用者可存取攝影機裝置（/dev/video*，通常需加入 video 群組），並在桌面環境的「隱私權」設定或攝影機存取提示中允許本應用使用攝影機，然後重試",
      { durationMs: null, dedupeKey: "open-system-settings" });
    await vi.waitFor(() => expect(h.notifications.notifyError).toHaveBeenCalledWith(expect.objectContaining({ message: "gone" })));
  });

  it("does nothing while not ready", async () => {
    const h = harness();
    h.host.ready = false;
    await h.intents.toggleRetainOriginal(true);
    expect(await h.intents.updateStabilityParam("cooldownMs", 2000)).toBe(false);
    expect(h.update).not.toHaveBeenCalled();
  });
});

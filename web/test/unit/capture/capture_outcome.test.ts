import { describe, expect, it, vi } from "vitest";
import { make_app_error } from "../../../src/bridge/app_error";
import { handle_capture_outcome, type CaptureOutcomeDependencies } from "../../../src/capture/capture_outcome";
import type { CaptureOutcome } from "../../../src/capture/capture_coordinator";
import { RecentPhotosCache } from "../../../src/receipts/recent_photos_cache";
import { default_settings, type PartialSettings } from "../../../src/settings/app_settings";
import { merge_settings } from "../../../src/settings/normalize";
import { AppStateStore } from "../../../src/state/app_state_store";

const NOW = new Date(2026, 11, 14, 10, 0, 0).getTime();

function outcome_harness(partial: PartialSettings = {}) {
  const settings = merge_settings(default_settings(), { saveDirectory: "/photos", ...partial });
  const store = new AppStateStore(settings);
  const notifications = { notifyInfo: vi.fn(), notifyWarning: vi.fn(), notifyError: vi.fn() };
  const logs: string[] = [];
  const deps: CaptureOutcomeDependencies = {
    store, notifications, settings: { getSettings: () => settings }, recentPhotos: new RecentPhotosCache(null),
    clock: { now: () => NOW }, log: (text) => logs.push(text),
  };
  return { store, notifications, logs, handle: (outcome: CaptureOutcome) => handle_capture_outcome(outcome, deps) };
}

const saved = (result: Record<string, unknown>): CaptureOutcome => ({ status: "saved", result, error: null, reason: null });
const photo = (path: string, extra: Record<string, unknown> = {}) =>
  ({ absolutePath: path, fileName: path.slice(path.lastIndexOf("/") + 1), overwritten: false, ...extra });
const work = (receiptId: string, contentRevision: number) => ({ receiptId, contentRevision });

describe("handle_capture_outcome", () => {
  it.each([
    ["an old dated batch", "BATCH_20240101", true],
    ["today's batch", "BATCH_20261214", false],
    ["a batch not of the dated form", "月底報帳", false],
    ["a dated-looking name with more digits", "BATCH_202401011", false],
    ["no batch", null, false],
  ] as const)("after a save into %s warns: %s", (_name, batch, warns) => {
    const h = outcome_harness();
    h.handle(saved(photo("/photos/a.jpg", { batchName: batch })));
    if (warns) {
      expect(h.notifications.notifyWarning).toHaveBeenCalledWith(
        "目前批次為「BATCH_20240101」（非今日批次），剛剛拍攝的照片已落入此批次。",
        { actions: [{ actionId: "switch-to-today-batch", label: "切換回今日批次" }], dedupeKey: "batch-not-today" },
      );
    } else {
      expect(h.notifications.notifyWarning).not.toHaveBeenCalled();
    }
    expect(h.logs).toEqual(["儲存成功：/photos/a.jpg"]);
  });

  it("takes the current batch setting when the result names no batch", () => {
    const h = outcome_harness({ currentBatchName: "BATCH_20240101" });
    h.handle(saved(photo("/photos/a.jpg")));
    expect(h.store.getState().recentPhotos[0]).toMatchObject({ batchId: "BATCH_20240101", batchName: "BATCH_20240101" });
    expect(h.notifications.notifyWarning).toHaveBeenCalledOnce();
  });

  it("keeps what the list already knows of the same receipt revision, and only that revision", () => {
    const h = outcome_harness();
    h.store.setRecentPhotos([
      photo("/photos/a.jpg", { work: work("r1", 2), category: "valid", capturedAt: 1 }),
      photo("/photos/b.jpg", { work: work("r2", 1), category: "valid", capturedAt: 1 }),
    ]);
    h.handle(saved(photo("/photos/a.jpg", { work: work("r1", 2), batchName: null, capturedAt: NOW - 1000 })));
    h.handle(saved(photo("/photos/b.jpg", { work: work("r2", 2), batchName: null, capturedAt: NOW - 500 })));
    const list = h.store.getState().recentPhotos as Array<Record<string, unknown>>;
    expect(list.map((entry) => [entry["absolutePath"], entry["category"], entry["capturedAt"]])).toEqual([
      ["/photos/b.jpg", undefined, NOW - 500],
      ["/photos/a.jpg", "valid", NOW - 1000],
    ]);
    expect(h.store.getState().capture.lastResult).toMatchObject({ absolutePath: "/photos/b.jpg" });
  });

  it("lists only photos under the save folder and dates a result without a capture time now", () => {
    const h = outcome_harness();
    h.handle(saved(photo("/elsewhere/x.jpg")));
    expect(h.store.getState().recentPhotos).toEqual([]);
    h.handle(saved(photo("/photos/y.jpg", { capturedAt: "not a date" })));
    expect(h.store.getState().recentPhotos).toMatchObject([{ absolutePath: "/photos/y.jpg", capturedAt: NOW }]);
  });

  it("shows a failure as a save error and a skip as information", () => {
    const h = outcome_harness();
    const error = make_app_error("DISK_FULL", "磁碟已滿");
    h.handle({ status: "failed", result: null, error, reason: null });
    expect(h.store.getState().capture.lastError).toEqual(error);
    expect(h.notifications.notifyError).toHaveBeenCalledWith(error, { operation: "save" });
    expect(h.logs).toEqual(["儲存失敗：DISK_FULL"]);
    h.handle({ status: "skipped", result: null, error: null, reason: "文件辨識未通過，已略過儲存" });
    expect(h.notifications.notifyInfo).toHaveBeenCalledWith("文件辨識未通過，已略過儲存");
  });
});

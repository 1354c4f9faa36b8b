import { describe, expect, it } from "vitest";
import { make_app_error } from "../../../src/bridge/app_error";
import type { RepairTarget } from "../../../src/receipts/receipt_persistence";
import { controller_harness } from "../../support/controller_harness";

const target: RepairTarget = { metadataPath: "/photos/r.jpg.json", receiptId: "r1", contentRevision: 3, metadataVersion: 2 };
const repaired = { absolutePath: "/photos/r.jpg", fileName: "r.jpg", overwritten: true, work: { receiptId: "r1", contentRevision: 3 } };

async function repair_harness(offered: RepairTarget[] = [target]) {
  const h = controller_harness();
  h.store.setStartup({
    status: "ready", errorCode: null, recovery: null,
    issues: offered.map((repairTarget) => ({ metadataPath: repairTarget.metadataPath, kind: "incomplete", errorCode: "METADATA_CORRUPT", repairTarget })),
  });
  h.setNextResult(() => ({ ...repaired }));
  return h;
}

describe("requestIncompleteRepair", () => {
  it.each([
    ["a target recovery no longer offers", [], target],
    ["an older version of the offered record", [target], { ...target, metadataVersion: 1 }],
    ["a record outside the save folder", [{ ...target, metadataPath: "/other/r.jpg.json" }], { ...target, metadataPath: "/other/r.jpg.json" }],
  ] as const)("refuses %s", async (_name, offered, requested) => {
    const h = await repair_harness([...offered]);
    await h.openCamera();
    await h.controller.requestIncompleteRepair(requested);
    expect(h.shown.errors).toHaveBeenCalledWith(make_app_error("METADATA_CONFLICT", "修復清單已變更，請重新選擇收據"));
    expect(h.saves).toEqual([]);
  });

  it("needs an open camera", async () => {
    const h = await repair_harness();
    await h.controller.requestIncompleteRepair(target);
    expect(h.shown.errors).toHaveBeenCalledWith(make_app_error("CAMERA_DISCONNECTED", "請先開啟攝影機，再使用目前畫面修復收據"));
    expect(h.saves).toEqual([]);
  });

  it("repairs, refreshes the inventory and shows the record as recovery read it back", async () => {
    const h = await repair_harness();
    await h.openCamera();
    h.refreshRecoveryInventory.mockImplementation(async () => {
      h.store.setRecentPhotos([{ ...repaired, category: "valid", capturedAt: 5 }]);
      return null;
    });
    await h.controller.requestIncompleteRepair(target);
    expect(h.saves).toEqual(["repair"]);
    expect(h.refreshRecoveryInventory).toHaveBeenCalledOnce();
    expect(h.store.getState().capture.lastResult).toMatchObject({ category: "valid" });
    expect(h.controller.repairInProgress).toBe(false);
    expect(h.shown.warnings).not.toHaveBeenCalled();
  });

  it("keeps the photo and offers a recovery retry when the inventory cannot be refreshed", async () => {
    const h = await repair_harness();
    await h.openCamera();
    h.refreshRecoveryInventory.mockRejectedValue(make_app_error("STORAGE_UNAVAILABLE", "x"));
    await h.controller.requestIncompleteRepair(target);
    expect(h.saves).toEqual(["repair"]);
    expect(h.logs).toContain("修復清單更新失敗：STORAGE_UNAVAILABLE");
    expect(h.records).toContainEqual({ event: "recovery", phase: "failure", stage: "repair_inventory", errorCode: "STORAGE_UNAVAILABLE" });
    expect(h.shown.warnings).toHaveBeenCalledWith("修復後的收據清單無法更新，照片已保留。請重試復原。", {
      durationMs: null, dedupeKey: "repair-recovery-refresh", actions: [{ actionId: "retry-recovery", label: "重試復原" }],
    });
  });

  it("stops after the save when the storage changed meanwhile", async () => {
    const h = await repair_harness();
    await h.openCamera();
    h.setNextResult(() => {
      h.changeStorage();
      return { ...repaired };
    });
    await h.controller.requestIncompleteRepair(target);
    expect(h.refreshRecoveryInventory).not.toHaveBeenCalled();
    expect(h.controller.repairInProgress).toBe(false);
  });

  it("answers a second request while one runs with the busy notice", async () => {
    const h = await repair_harness();
    await h.openCamera();
    let release = () => {};
    h.refreshRecoveryInventory.mockImplementation(() => new Promise((resolve) => { release = () => resolve(null); }));
    const first = h.controller.requestIncompleteRepair(target);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.controller.repairInProgress).toBe(true);
    await h.controller.requestIncompleteRepair(target);
    expect(h.shown.infos).toHaveBeenCalledWith("正在儲存，請稍候");
    release();
    await first;
    expect(h.saves).toEqual(["repair"]);
  });
});

// Re-photographs a receipt whose record start-up found incomplete, from the current camera
// picture. The target comes from the view, so it must still be one that recovery offered, in the
// current save folder; the repair stops as soon as the folder, the storage or the camera changes.
import { make_app_error, to_app_error, type AppError } from "../bridge/app_error";
import type { CaptureCoordinator, CaptureOutcome } from "../capture/capture_coordinator";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import { name_in_folder } from "../receipts/photo_names";
import type { RepairTarget } from "../receipts/receipt_persistence";
import type { AppSettings } from "../settings/app_settings";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";

export const REPAIR_LIST_CHANGED_TEXT = "修復清單已變更，請重新選擇收據";
export const REPAIR_NEEDS_CAMERA_TEXT = "請先開啟攝影機，再使用目前畫面修復收據";
export const REPAIR_REFRESH_FAILED_TEXT = "修復後的收據清單無法更新，照片已保留。請重試復原。";

export interface RepairIntentHost {
  readonly ready: boolean;
  repairInProgress: boolean;
  readonly receiptEditInProgress: boolean;
  invalidateSampling(): void;
  handleOutcome(outcome: CaptureOutcome): void;
  resetMotion(): void;
}

export interface RepairIntentDependencies {
  store: Pick<AppStateStore, "getState" | "setCaptureResult">;
  notifications: Pick<NotificationCenter, "notifyInfo" | "notifyWarning" | "notifyError">;
  settings: { getSettings(): AppSettings };
  coordinator: Pick<CaptureCoordinator<unknown, unknown>, "requestRepairCapture" | "getState">;
  devices: { getCurrentStream(): unknown };
  /** Start-up's scan of the save folder for incomplete and invalid records. */
  refreshRecoveryInventory(): Promise<unknown>;
  /** Raised by start-up whenever the storage behind the save folder changes. */
  getStorageGeneration(): number;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : null;
}

function same_target(a: Fields, b: RepairTarget): boolean {
  return a["metadataPath"] === b.metadataPath && a["receiptId"] === b.receiptId &&
    a["contentRevision"] === b.contentRevision && a["metadataVersion"] === b.metadataVersion;
}

function copy_target(target: RepairTarget): RepairTarget | null {
  const given = fields(target);
  if (given === null) return null;
  return {
    metadataPath: given["metadataPath"] as string,
    receiptId: given["receiptId"] as string,
    contentRevision: given["contentRevision"] as number,
    metadataVersion: given["metadataVersion"] as number,
  };
}

function work_matches(record: Fields, result: Fields): boolean {
  const listed = fields(record["work"]);
  const saved = fields(result["work"]);
  return listed !== null && saved !== null && listed["receiptId"] === saved["receiptId"] &&
    listed["contentRevision"] === saved["contentRevision"];
}

export class IncompleteRepairIntent {
  constructor(
    private readonly host: RepairIntentHost,
    private readonly deps: RepairIntentDependencies,
  ) {}

  async requestIncompleteRepair(target: RepairTarget): Promise<void> {
    const { host, deps } = this;
    if (!host.ready) return;
    const phase = deps.coordinator.getState();
    if (host.repairInProgress || host.receiptEditInProgress || phase === "capturing" || phase === "saving") {
      deps.notifications.notifyInfo("正在儲存，請稍候");
      return;
    }
    const checked = copy_target(target);
    const saveDirectory = deps.settings.getSettings().saveDirectory;
    if (checked === null || !this.is_offered(checked) || saveDirectory === null || saveDirectory === "" ||
      typeof checked.metadataPath !== "string" || name_in_folder(checked.metadataPath, saveDirectory) === null) {
      this.show(make_app_error("METADATA_CONFLICT", REPAIR_LIST_CHANGED_TEXT));
      return;
    }
    const stream = deps.devices.getCurrentStream();
    if (stream === null || deps.store.getState().camera.connection !== "connected") {
      this.show(make_app_error("CAMERA_DISCONNECTED", REPAIR_NEEDS_CAMERA_TEXT));
      return;
    }

    const storageGeneration = deps.getStorageGeneration();
    const valid = () => host.ready && deps.settings.getSettings().saveDirectory === saveDirectory &&
      deps.getStorageGeneration() === storageGeneration;
    const canContinue = () => valid() && deps.devices.getCurrentStream() === stream;
    host.repairInProgress = true;
    try {
      host.invalidateSampling();
      const outcome = await deps.coordinator.requestRepairCapture(checked, canContinue);
      if (!valid()) return;
      if (outcome.status === "skipped") {
        host.handleOutcome(outcome);
        return;
      }
      let refreshFailure: AppError | null = null;
      try {
        await deps.refreshRecoveryInventory();
      } catch (error) {
        refreshFailure = to_app_error(error);
        deps.log(`修復清單更新失敗：${refreshFailure.code}`);
        deps.runtimeLog({ event: "recovery", phase: "failure", stage: "repair_inventory", errorCode: refreshFailure.code });
      }
      if (!valid()) return;
      if (outcome.status === "saved" && outcome.result !== null && outcome.result !== undefined) {
        this.publish_repaired(outcome.result);
      } else if (outcome.status === "failed") {
        host.handleOutcome(outcome);
      }
      if (refreshFailure !== null) {
        deps.notifications.notifyWarning(REPAIR_REFRESH_FAILED_TEXT, {
          durationMs: null,
          dedupeKey: "repair-recovery-refresh",
          actions: [{ actionId: "retry-recovery", label: "重試復原" }],
        });
      }
    } finally {
      host.repairInProgress = false;
    }
  }

  private is_offered(target: RepairTarget): boolean {
    const issues = this.deps.store.getState().startup.issues ?? [];
    return issues.some((issue) => {
      const entry = fields(issue);
      const offered = fields(entry?.["repairTarget"]);
      return entry?.["kind"] === "incomplete" && offered !== null && same_target(offered, target);
    });
  }

  // The refreshed list holds the repaired record as recovery read it back; that one is shown.
  private publish_repaired(result: unknown): void {
    const saved = fields(result);
    const path = saved?.["absolutePath"];
    if (saved !== null && typeof path === "string") {
      const listed = this.deps.store.getState().recentPhotos.map(fields).find((record) =>
        record !== null && record["absolutePath"] === path && work_matches(record, saved));
      if (listed !== undefined) this.deps.store.setCaptureResult(listed);
    }
    this.host.resetMotion();
  }

  private show(error: AppError): void {
    this.deps.notifications.notifyError(error);
  }
}

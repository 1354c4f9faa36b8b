// Saving the settings that the settings panel and the capture controls change, and the actions
// that notices offer. `persistSettings` is the one way a partial settings object is saved.
import { make_app_error, to_app_error } from "../bridge/app_error";
import type { DocumentDetectionSettings } from "../detect/document_gate";
import type { StabilityConfiguration } from "../detect/stability_detector";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import { StabilityParameterTable, type AppSettings, type PartialSettings, type StabilitySettings } from "../settings/app_settings";
import { normalize_stability } from "../settings/normalize";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";

/** Changes of these keys are written to the runtime log. */
export const ReportedSettingKeys = [
  "mirrorPreview", "receiptOcrEnabled", "ocrProvider", "retainOriginalCapture", "uploadEnabled",
  "autoUploadSuspect", "uploadBaseUrl", "duplicateCheck", "saveDirectory",
] as const;

export const NoticeActionIds = [
  "retry-recovery", "retry-permission", "open-system-settings", "rescan-devices", "reconnect-camera",
  "switch-camera-device", "retry-save", "choose-directory", "open-directory", "reset-stability",
  "switch-to-today-batch",
] as const;
export type NoticeActionId = (typeof NoticeActionIds)[number];

export interface SettingsIntentHost {
  readonly ready: boolean;
  /** Whether the sampler runs now; a stability change then restarts the loop. */
  isSampling(): boolean;
  startDetectionLoop(): void;
  applyDocumentDetectionSettings(documentDetection: DocumentDetectionSettings): void;
}

export interface SettingsIntentDependencies {
  store: Pick<AppStateStore, "setSettings">;
  notifications: Pick<NotificationCenter, "notifyInfo" | "notifySuccess" | "notifyError">;
  settings: {
    getSettings(): AppSettings;
    update(partial: PartialSettings): Promise<AppSettings>;
    resetStabilityDefaults(): Promise<AppSettings>;
  };
  detector: { configure(configuration: StabilityConfiguration): void };
  uploadService?: { applySettings(): unknown };
  /** What each notice action runs; an action without a handler here does nothing. */
  noticeActions: Partial<Record<NoticeActionId, () => unknown>>;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

// Where camera access is granted on Linux: the device's permissions, else the desktop's privacy
// settings or its camera portal.
const SYSTEM_SETTINGS_TEXT =
  "請確認目前使用者可存取攝影機裝置（/dev/video*，通常需加入 video 群組），並在桌面環境的「隱私權」設定或攝影機存取提示中允許本應用使用攝影機，然後重試";
// The checker only reads the table's keys and the algorithm; any other key would be dropped silently.
const adjustable_stability_key = (key: string) =>
  key === "algorithm" || StabilityParameterTable.some((row) => row.key === key);
const known_action = (id: string): id is NoticeActionId => (NoticeActionIds as readonly string[]).includes(id);

export class SettingsIntents {
  constructor(
    private readonly host: SettingsIntentHost,
    private readonly deps: SettingsIntentDependencies,
  ) {}

  async persistSettings(partial: PartialSettings): Promise<boolean> {
    const before = this.deps.settings.getSettings();
    let saved: AppSettings;
    try {
      saved = await this.deps.settings.update(partial);
    } catch (error) {
      this.show_save_failure(error);
      return false;
    }
    for (const key of ReportedSettingKeys) {
      if (!Object.prototype.hasOwnProperty.call(partial, key)) continue;
      if (JSON.stringify(before[key]) === JSON.stringify(saved[key])) continue;
      const record: LogEventInput = { event: "settings", phase: "info", stage: "changed", reason: key };
      const value = saved[key];
      if (typeof value === "boolean") record.metrics = { value: value ? 1 : 0 };
      this.deps.runtimeLog(record);
    }
    this.deps.store.setSettings(saved);
    if (Object.prototype.hasOwnProperty.call(partial, "documentDetection")) {
      this.host.applyDocumentDetectionSettings(saved.documentDetection);
    }
    this.deps.uploadService?.applySettings();
    return true;
  }

  async toggleRetainOriginal(enabled: boolean): Promise<void> {
    if (!this.host.ready) return;
    await this.persistSettings({ retainOriginalCapture: enabled });
  }

  async toggleLiveInspection(enabled: boolean): Promise<void> {
    if (!this.host.ready) return;
    if (!(await this.persistSettings({ liveInspectionEnabled: enabled }))) return;
    this.deps.log(`實時判定參數觀察：${enabled ? "開啟" : "關閉"}`);
    this.deps.runtimeLog({ event: "settings", phase: "info",
      stage: enabled ? "live_inspection_enabled" : "live_inspection_disabled" });
  }

  async updateMinVisibleChars(count: number): Promise<boolean> {
    if (!this.host.ready) return false;
    if (!Number.isInteger(count) || count < 1 || count > 100) {
      this.show_invalid("可視文字數門檻必須為 1~100 之間的正整數");
      return false;
    }
    if (!(await this.persistSettings({ minVisibleCharsThreshold: count }))) return false;
    this.deps.notifications.notifyInfo(`垃圾圖片文字門檻已更新為：${count} 字`);
    this.deps.log(`垃圾圖片文字門檻更新：${count}`);
    this.deps.runtimeLog({ event: "settings", phase: "info", stage: "minimum_characters_changed", metrics: { value: count } });
    return true;
  }

  async updateStabilityParam(key: string, value: number): Promise<boolean> {
    if (!this.host.ready) return false;
    const stability = this.checked_stability(key, value, "參數超出有效範圍，已還原為最近一次有效值");
    if (stability === null) return false;
    if (!(await this.save_stability(stability, "儲存參數失敗"))) return false;
    if (this.host.isSampling()) this.host.startDetectionLoop();
    this.deps.log(`穩定參數更新：${key} = ${value}`);
    this.deps.runtimeLog({ event: "settings", phase: "info", stage: "stability_parameter_changed", reason: key,
      metrics: { value } });
    return true;
  }

  async updateStabilityAlgorithm(algorithm: string): Promise<boolean> {
    if (!this.host.ready) return false;
    const stability = this.checked_stability("algorithm", algorithm, "未知的穩定偵測演算法，已還原");
    if (stability === null) return false;
    if (!(await this.save_stability(stability, "儲存設定失敗"))) return false;
    this.deps.log(`穩定偵測演算法更新：${algorithm}`);
    this.deps.runtimeLog({ event: "settings", phase: "info", stage: "stability_algorithm_changed", reason: algorithm });
    return true;
  }

  /** A failed save is shown as any settings save that failed; nothing else changes. */
  async resetStabilityDefaults(): Promise<void> {
    if (!this.host.ready) return;
    let saved: AppSettings;
    try {
      saved = await this.deps.settings.resetStabilityDefaults();
    } catch (error) {
      this.show_save_failure(error);
      return;
    }
    this.deps.store.setSettings(saved);
    this.deps.detector.configure(saved.stability);
    if (this.host.isSampling()) this.host.startDetectionLoop();
    this.deps.notifications.notifyInfo("已恢復穩定參數預設值");
  }

  /** Started, not awaited; an id outside the table does nothing. */
  runNoticeAction(actionId: string): void {
    if (!known_action(actionId)) return;
    if (actionId === "open-system-settings") {
      // Steps to follow in another window: the help stays until the user dismisses it.
      this.deps.notifications.notifyInfo(SYSTEM_SETTINGS_TEXT, { durationMs: null, dedupeKey: "open-system-settings" });
      return;
    }
    const action = actionId === "reset-stability" ? () => this.resetStabilityDefaults() : this.deps.noticeActions[actionId];
    if (!action) return;
    try {
      void Promise.resolve(action()).catch((error: unknown) => this.deps.notifications.notifyError(to_app_error(error)));
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error));
    }
  }

  private checked_stability(key: string, value: unknown, invalidText: string): StabilitySettings | null {
    const current = this.deps.settings.getSettings().stability;
    const { value: checked, invalidFields } = normalize_stability({ ...current, [key]: value });
    if (invalidFields.length > 0 || !adjustable_stability_key(key)) {
      this.show_invalid(invalidText);
      return null;
    }
    return checked;
  }

  private async save_stability(stability: StabilitySettings, fallback: string): Promise<boolean> {
    let saved: AppSettings;
    try {
      saved = await this.deps.settings.update({ stability });
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, fallback));
      return false;
    }
    this.deps.store.setSettings(saved);
    this.deps.detector.configure(saved.stability);
    return true;
  }

  private show_save_failure(error: unknown): void {
    const shown = to_app_error(error, "儲存設定失敗");
    this.deps.runtimeLog({ event: "settings", phase: "failure", stage: "save", errorCode: shown.code });
    this.deps.notifications.notifyError(shown, { operation: "save" });
  }

  private show_invalid(message: string): void {
    this.deps.notifications.notifyError(make_app_error("INVALID_ARGUMENT", message));
  }
}

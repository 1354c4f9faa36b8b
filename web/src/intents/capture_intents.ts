// The capture controls: the manual-capture button and its two-press targeting, the automatic
// switch, the framing mode, the receipt fields, the frame's corner handles and the document gate.
import { make_app_error, to_app_error, type AppError } from "../bridge/app_error";
import type { CaptureCoordinator, CaptureOutcome } from "../capture/capture_coordinator";
import type { CaptureScene } from "../capture/capture_scene";
import { receipt_tracker_settings } from "../capture/receipt_tracker_settings";
import type { DocumentDetectionSettings, DocumentDetector } from "../detect/document_gate";
import type { ReceiptTrackerOptions } from "../detect/receipt_tracker";
import { copy_geometry, is_valid_bounds, type Geometry, type ReceiptDetection, type Rect } from "../detect/types";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import type { AppSettings, PartialSettings, ReceiptFramingMode } from "../settings/app_settings";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";

export const ManualTargetBounds: Readonly<Rect> = Object.freeze({ x: 0.1, y: 0.1, width: 0.8, height: 0.8 });
export const NO_STABLE_RECEIPT_TEXT = "目前沒有可重新裁切的穩定收據";

/** What the main controller owns and lends to these intents. */
export interface CaptureIntentHost {
  readonly ready: boolean;
  readonly samplingGeneration: number;
  autoDetectEnabled: boolean;
  receiptFramingMode: ReceiptFramingMode;
  manualCaptureTargeting: boolean;
  receiptEditInProgress: boolean;
  repairInProgress: boolean;
  invalidateSampling(): void;
  startDetectionLoop(): void;
  stopSampler(): void;
  handleOutcome(outcome: CaptureOutcome): void;
  leaveDormancy(): void;
  /** Clears the controller's stability region and the stability detector's. */
  clearStabilityRegion(): void;
  configureDiagnostics(framingMode: ReceiptFramingMode, autoDetectEnabled: boolean): void;
  persistSettings(partial: PartialSettings): Promise<boolean>;
}

export interface ReceiptEditor<T> {
  getTarget(): T | null;
  recaptureAndOverwrite(target: T, geometry: Geometry): Promise<unknown>;
}

export interface CaptureIntentDependencies<T> {
  store: Pick<AppStateStore, "getReceiptDetection" | "setReceiptDetection" | "setDetectionEnabled" | "setDetectionState" |
    "setCaptureResult">;
  notifications: Pick<NotificationCenter, "notifyInfo" | "notifyError">;
  settings: { getSettings(): AppSettings };
  coordinator: Pick<CaptureCoordinator<unknown, unknown>, "requestManualCapture" | "setAutoDetectEnabled" |
    "setReceiptFramingMode" | "setManualReceiptGeometry">;
  detector: { reset(): void };
  receiptDetector?: { reset(): void; setManualGeometry(geometry: Geometry): void; configure(options: Partial<ReceiptTrackerOptions>): void };
  receiptEditor: ReceiptEditor<T>;
  captureScene: CaptureScene;
  documentGate: { select(detector: DocumentDetector): void };
  alwaysPass: DocumentDetector;
  createCompositeDetector(settings: DocumentDetectionSettings): DocumentDetector | null;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

type DocumentSwitches = Required<Pick<DocumentDetectionSettings, "enabled" | "qrEnabled" | "paperEnabled">>;

// Valid values of the settings panel's receipt fields. Only these keys are saved here: any other
// key would let a field overwrite an unrelated setting with a number.
const receiptSettingRanges: Readonly<Record<string, { min: number; max: number; integer: boolean }>> = {
  receiptBottomThreshold: { min: 0.5, max: 0.95, integer: false },
  receiptMaxAreaRatio: { min: 0.1, max: 1, integer: false },
  receiptStableFrameCount: { min: 2, max: 30, integer: true },
};

function stored_detection(value: unknown): ReceiptDetection | null {
  if (typeof value !== "object" || value === null) return null;
  return value as ReceiptDetection;
}

function is_usable_region(bounds: Rect): boolean {
  const { x, y, width, height } = bounds;
  return [x, y, width, height].every(Number.isFinite) && x >= 0 && y >= 0 && width > 0 && height > 0 &&
    x + width <= 1 && y + height <= 1;
}

export class CaptureIntents<T> {
  private lastDocumentSettings: DocumentSwitches | null = null;

  constructor(
    private readonly host: CaptureIntentHost,
    private readonly deps: CaptureIntentDependencies<T>,
  ) {}

  async requestManualCapture(): Promise<void> {
    const host = this.host;
    if (!host.ready || host.repairInProgress) return;
    const savedMode = this.deps.settings.getSettings().receiptFramingMode;
    if (savedMode === "auto" && host.autoDetectEnabled && !host.manualCaptureTargeting) {
      this.enterManualCaptureTargeting();
      return;
    }
    const generation = host.samplingGeneration;
    const outcome = await this.deps.coordinator.requestManualCapture();
    if (!this.host.ready) return;
    if (outcome.status === "saved" && this.host.samplingGeneration === generation) {
      this.deps.captureScene.markCaptured(generation);
    }
    this.host.handleOutcome(outcome);
    if (this.host.manualCaptureTargeting && outcome.status === "saved") this.exitManualCaptureTargeting();
  }

  enterManualCaptureTargeting(): void {
    const host = this.host;
    host.invalidateSampling();
    host.manualCaptureTargeting = true;
    host.autoDetectEnabled = false;
    host.stopSampler();
    this.deps.detector.reset();
    this.deps.coordinator.setAutoDetectEnabled(false);
    this.ensureManualReceiptTarget();
    this.deps.notifications.notifyInfo("已顯示手動框選範圍，調整後再次按下「手動拍照」即可儲存");
    this.deps.log("自動模式暫停，進入手動收據框選");
    this.deps.runtimeLog({ event: "auto_capture", phase: "info", stage: "paused_manual_targeting" });
  }

  exitManualCaptureTargeting(): void {
    const host = this.host;
    if (!host.manualCaptureTargeting) return;
    host.manualCaptureTargeting = false;
    host.autoDetectEnabled = true;
    this.deps.coordinator.setAutoDetectEnabled(true);
    this.deps.coordinator.setManualReceiptGeometry(null);
    this.deps.receiptDetector?.reset();
    const stored = stored_detection(this.deps.store.getReceiptDetection());
    if (stored !== null) this.deps.store.setReceiptDetection({ ...stored, manual: false });
    host.startDetectionLoop();
    this.deps.log("手動收據儲存完成，自動偵測已恢復");
    this.deps.runtimeLog({ event: "auto_capture", phase: "info", stage: "resumed_after_manual_capture" });
  }

  ensureManualReceiptTarget(): void {
    if (this.host.receiptFramingMode !== "manual" && !this.host.manualCaptureTargeting) return;
    const stored = stored_detection(this.deps.store.getReceiptDetection());
    const geometry: Geometry = stored?.geometry && is_valid_bounds(stored.geometry.bounds)
      ? copy_geometry(stored.geometry)
      : { bounds: { ...ManualTargetBounds }, confidence: 0, approximate: true };
    this.use_manual_geometry(geometry);
  }

  async adjustReceiptRegion(bounds: Rect): Promise<AppError | null> {
    const host = this.host;
    if (!host.ready || host.repairInProgress) return null;
    const stored = stored_detection(this.deps.store.getReceiptDetection());
    if (stored === null || stored.stable !== true || !stored.geometry) {
      return this.show(make_app_error("INVALID_ARGUMENT", NO_STABLE_RECEIPT_TEXT));
    }
    if (typeof bounds !== "object" || bounds === null || !is_usable_region(bounds)) {
      return this.show(make_app_error("INVALID_ARGUMENT", "收據框選範圍無效"));
    }
    const { corners: _dropped, ...rest } = copy_geometry(stored.geometry);
    const geometry: Geometry = { ...rest, bounds: { x: bounds.x, y: bounds.y, width: bounds.width, height: bounds.height },
      approximate: true };

    if (host.receiptFramingMode === "manual" || host.manualCaptureTargeting) {
      this.use_manual_geometry(geometry);
      return null;
    }
    return this.recut_last_receipt(geometry);
  }

  async toggleAutoDetect(enabled: boolean): Promise<void> {
    const host = this.host;
    if (!host.ready) return;
    host.invalidateSampling();
    host.manualCaptureTargeting = false;
    host.autoDetectEnabled = enabled;
    this.deps.store.setDetectionEnabled(enabled);
    this.deps.coordinator.setAutoDetectEnabled(enabled);
    const mode = host.receiptFramingMode;
    if (enabled) {
      if (mode === "manual") {
        this.ensureManualReceiptTarget();
      } else {
        this.deps.coordinator.setManualReceiptGeometry(null);
        this.deps.receiptDetector?.reset();
        this.deps.store.setReceiptDetection(null);
      }
      host.startDetectionLoop();
    } else if (mode === "off") {
      host.stopSampler();
      this.deps.store.setDetectionState("disabled", null);
    } else if (mode === "manual") {
      host.stopSampler();
      this.ensureManualReceiptTarget();
    } else {
      host.startDetectionLoop();
    }
    await host.persistSettings({ autoDetectEnabled: enabled });
    this.deps.log(`自動偵測：${enabled ? "開啟" : "關閉"}`);
    host.configureDiagnostics(host.receiptFramingMode, host.autoDetectEnabled);
  }

  async setReceiptFramingMode(mode: ReceiptFramingMode): Promise<void> {
    const host = this.host;
    if (!host.ready) return;
    host.invalidateSampling();
    host.stopSampler();
    if (host.manualCaptureTargeting) this.exitManualCaptureTargeting();
    host.leaveDormancy();
    host.clearStabilityRegion();
    host.receiptFramingMode = mode;
    this.deps.coordinator.setReceiptFramingMode(mode);
    this.deps.receiptDetector?.reset();
    if (mode === "manual") {
      this.ensureManualReceiptTarget();
      this.deps.notifications.notifyInfo("已開啟手動選框：調整框選範圍後，按「手動拍照」即可儲存");
    } else {
      this.deps.store.setReceiptDetection(null);
    }
    await host.persistSettings({ receiptFramingMode: mode });
    host.configureDiagnostics(host.receiptFramingMode, host.autoDetectEnabled);
    if (host.autoDetectEnabled || mode === "auto") host.startDetectionLoop();
  }

  /** True only when the value was valid and the save succeeded; the tracker follows only a saved value. */
  async updateReceiptSetting(key: string, value: number): Promise<boolean> {
    if (!this.host.ready) return false;
    const range = Object.prototype.hasOwnProperty.call(receiptSettingRanges, key) ? receiptSettingRanges[key] : undefined;
    const valid = range !== undefined && typeof value === "number" && Number.isFinite(value) && value >= range.min && value <= range.max &&
      (!range.integer || Number.isInteger(value));
    if (!valid) {
      this.show(make_app_error("INVALID_ARGUMENT", "收據參數超出有效範圍"));
      return false;
    }
    const saved = await this.host.persistSettings({ [key]: value } as PartialSettings);
    if (!saved) return false;
    this.deps.receiptDetector?.configure(receipt_tracker_settings(this.deps.settings.getSettings()));
    return true;
  }

  applyDocumentDetectionSettings(documentDetection: DocumentDetectionSettings): void {
    const next: DocumentSwitches = {
      enabled: documentDetection.enabled === true,
      qrEnabled: documentDetection.qrEnabled === true,
      paperEnabled: documentDetection.paperEnabled === true,
    };
    const last = this.lastDocumentSettings;
    if (last !== null && last.enabled === next.enabled && last.qrEnabled === next.qrEnabled &&
      last.paperEnabled === next.paperEnabled) {
      return;
    }
    this.lastDocumentSettings = next;
    const detector = next.enabled ? this.deps.createCompositeDetector(next) ?? this.deps.alwaysPass : this.deps.alwaysPass;
    this.deps.documentGate.select(detector);
    this.deps.log(`文件識別門控：${next.enabled ? "啟用" : "關閉（首版行為）"}`);
    this.deps.runtimeLog({ event: "auto_capture", phase: "info",
      stage: next.enabled ? "document_gate_enabled" : "document_gate_disabled" });
  }

  // Re-cutting takes a new still and overwrites the saved photo, so it is allowed only while the
  // camera still shows the receipt of that capture; any other picture would replace the photo.
  private async recut_last_receipt(geometry: Geometry): Promise<AppError | null> {
    const host = this.host;
    const target = this.deps.receiptEditor.getTarget();
    const generation = host.samplingGeneration;
    if (target === null || !this.deps.captureScene.isUnchanged(generation)) {
      return this.show(make_app_error("INVALID_ARGUMENT", NO_STABLE_RECEIPT_TEXT));
    }
    if (host.receiptEditInProgress) return null;
    host.receiptEditInProgress = true;
    this.deps.runtimeLog({ event: "capture", phase: "start", stage: "manual_region_overwrite", trigger: "manual" });
    try {
      const result = await this.deps.receiptEditor.recaptureAndOverwrite(target, geometry);
      if (host.ready && host.samplingGeneration === generation) {
        this.deps.receiptDetector?.setManualGeometry(geometry);
        this.store_manual_detection(geometry);
      }
      this.deps.store.setCaptureResult(result);
      this.deps.log("手動調整收據框選並覆寫儲存檔案");
      this.deps.runtimeLog({ event: "capture", phase: "success", stage: "manual_region_overwrite" });
      return null;
    } catch (error) {
      const shown = to_app_error(error, "重新裁切收據失敗");
      this.deps.notifications.notifyError(shown, { operation: "save" });
      return shown;
    } finally {
      host.receiptEditInProgress = false;
    }
  }

  private use_manual_geometry(geometry: Geometry): void {
    this.deps.coordinator.setManualReceiptGeometry(geometry);
    this.deps.receiptDetector?.setManualGeometry(geometry);
    this.store_manual_detection(geometry);
  }

  private store_manual_detection(geometry: Geometry): void {
    const detection: ReceiptDetection = {
      detected: true,
      stable: true,
      consecutiveFrames: this.deps.settings.getSettings().receiptStableFrameCount,
      geometry: copy_geometry(geometry),
      textScore: 0,
      manual: true,
      changedSinceCapture: false,
    };
    this.deps.store.setReceiptDetection(detection);
  }

  private show(error: AppError): AppError {
    this.deps.notifications.notifyError(error);
    return error;
  }
}

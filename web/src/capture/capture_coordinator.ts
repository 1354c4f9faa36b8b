// The one place where a photo is taken and saved. Automatic captures pass a fixed list of gates;
// after a save a cooldown and a wait for a changed scene keep the same receipt from being taken twice.
// A camera whose frames keep drawing nothing pauses automatic capture after a few tries, so the
// stable samples do not start grab after grab (each a switch to the still size and back).
import { make_app_error, to_app_error, type AppError } from "../bridge/app_error";
import type { StabilityResult } from "../detect/stability_detector";
import type { DetectionResult, Geometry, ReceiptDetection } from "../detect/types";
import { copy_geometry } from "../detect/types";
import type { FrameSample } from "../camera/frame_sample";
import { is_nothing_drawn_error } from "../camera/frame_capture";
import type { OperationHandle } from "../diagnostics/operation_tracker";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import type { RepairTarget } from "../receipts/receipt_persistence";
import type { ReceiptFramingMode } from "../settings/app_settings";

export type CoordinatorState = "capturing" | "saving" | "cooldown" | "waiting-for-change" | "idle";
export type CaptureTrigger = "automatic" | "manual" | "repair";

export type AutoBlockReason =
  | "context_changed" | "disabled" | "waiting_stability" | "framing_unapproved" | "busy" | "cooldown"
  | "waiting_scene_change" | "camera_unavailable" | "frames_not_drawn";

export interface CaptureOutcome {
  status: "saved" | "failed" | "skipped";
  result: unknown;
  error: AppError | null;
  reason: string | null;
}

export interface CoordinatorEvent {
  state: CoordinatorState;
  outcome: CaptureOutcome | null;
}

export interface CaptureCoordinatorDependencies<V, F> {
  getVideo(): V | null;
  captureFrame(video: V): Promise<F>;
  captureReceiptFrame?(video: V): Promise<F>;
  savePhoto(frame: F): Promise<unknown>;
  saveReceipt?(frame: F, geometry: Geometry | null): Promise<unknown>;
  saveRepair?(frame: F, target: RepairTarget, canContinue: () => boolean): Promise<unknown>;
  detector: { markCaptured(timeMs?: number): void; reset(): void };
  documentDetector: { detect(frame: F): Promise<DetectionResult> | DetectionResult };
  previewReceiptDetector?: {
    detect(sample: FrameSample, isCurrent: () => boolean): Promise<ReceiptDetection>;
    markCaptured(): void;
    reset(): void;
  };
  clock(): number;
  trace?(record: LogEventInput): unknown;
  getCooldownMs(): number;
  onEvent(event: CoordinatorEvent): void;
  /** Wraps each save as an operation of kind "capture". */
  operations?: { start(name: "capture"): OperationHandle };
}

export const SAVE_BUSY_TEXT = "正在儲存，請稍候";
export const OBSOLETE_CAPTURE_TEXT = "攝影機或偵測模式已變更";
export const DOCUMENT_REJECTED_TEXT = "文件辨識未通過，已略過儲存";

/** Automatic captures in a row whose grab drew nothing, before automatic capture pauses. */
export const NOTHING_DRAWN_CAPTURE_LIMIT = 3;

const TERMINAL_REASONS: ReadonlySet<AutoBlockReason> = new Set([
  "camera_unavailable", "context_changed", "framing_unapproved", "frames_not_drawn",
]);
const BLOCK_TRACE_REPEAT_MS = 5000;
const always = () => true;

interface CaptureRequest {
  trigger: CaptureTrigger;
  isCurrent: () => boolean;
  onSaveStart?: () => void;
  repair?: { target: RepairTarget; canContinue: () => boolean };
}

class ObsoleteCapture {}

/** An automatic grab that drew nothing: skipped without a message, logged as such. */
const NOTHING_DRAWN_SKIP = Symbol("nothing-drawn-skip");

export class CaptureCoordinator<V, F> {
  private phase: "capturing" | "saving" | null = null;
  private cooldownUntil: number | null = null;
  private waitingForChange = false;
  private autoDetectEnabled = true;
  private framingMode: ReceiptFramingMode;
  private previewApproved = false;
  private previewGeometry: Geometry | null = null;
  private manualReceiptGeometry: Geometry | null = null;
  private previewGeneration = 0;
  private captureSequence = 0;
  private lastAutoBlock = "";
  private lastAutoBlockAt = Number.NEGATIVE_INFINITY;
  private lastNotifiedState: CoordinatorState | null = null;
  private blankGrabs = 0;

  constructor(private readonly deps: CaptureCoordinatorDependencies<V, F>) {
    this.framingMode = deps.previewReceiptDetector ? "auto" : "off";
  }

  getState(): CoordinatorState {
    if (this.phase !== null) return this.phase;
    if (this.isInCooldown()) return "cooldown";
    if (this.waitingForChange) return "waiting-for-change";
    return "idle";
  }

  isInCooldown(): boolean {
    return this.cooldownUntil !== null && this.deps.clock() < this.cooldownUntil;
  }

  getCooldownRemainingMs(): number {
    if (this.cooldownUntil === null) return 0;
    return Math.max(0, Math.round(this.cooldownUntil - this.deps.clock()));
  }

  isWaitingForChange(): boolean {
    return this.waitingForChange;
  }

  /** True once automatic grabs kept drawing nothing: only a drawn grab, a camera change or the switch resumes it. */
  isPausedForBlankFrames(): boolean {
    return this.blankGrabs >= NOTHING_DRAWN_CAPTURE_LIMIT;
  }

  getFramingMode(): ReceiptFramingMode {
    return this.framingMode;
  }

  async requestAutoCapture(
    stabilityResult: StabilityResult,
    isCurrent: () => boolean = always,
    onSaveStart?: () => void,
  ): Promise<CaptureOutcome | null> {
    const reason = this.auto_block_reason(stabilityResult, isCurrent);
    if (reason !== null) {
      this.trace_block(reason);
      return null;
    }
    this.lastAutoBlock = "";
    return this.run_capture_flow({ trigger: "automatic", isCurrent, onSaveStart });
  }

  async requestManualCapture(): Promise<CaptureOutcome> {
    if (this.phase !== null) return this.report(skipped(SAVE_BUSY_TEXT));
    return this.run_capture_flow({ trigger: "manual", isCurrent: always });
  }

  async requestRepairCapture(target: RepairTarget, canContinue: () => boolean = always): Promise<CaptureOutcome> {
    if (this.phase !== null) return this.report(skipped(SAVE_BUSY_TEXT));
    if (!this.deps.saveRepair) {
      return this.report(failed(make_app_error("RUNTIME_UNAVAILABLE", "目前無法修復收據")));
    }
    return this.run_capture_flow({ trigger: "repair", isCurrent: always, repair: { target: { ...target }, canContinue } });
  }

  async requestPreviewSample(sample: FrameSample, isCurrent: () => boolean = always): Promise<ReceiptDetection | null> {
    const tracker = this.deps.previewReceiptDetector;
    const generation = this.previewGeneration;
    const current = () => this.previewGeneration === generation && this.framingMode === "auto" && isCurrent();
    if (!tracker || !current()) return null;
    const detection = await tracker.detect(sample, current);
    if (!current()) return null;
    this.previewApproved = detection.stable;
    this.previewGeometry = detection.geometry === null ? null : copy_geometry(detection.geometry);
    return detection;
  }

  setAutoDetectEnabled(enabled: boolean): void {
    this.invalidatePreview();
    this.autoDetectEnabled = enabled;
    this.blankGrabs = 0;
    if (!enabled) {
      this.cooldownUntil = null;
      this.waitingForChange = false;
      this.announce();
    }
  }

  setReceiptFramingMode(mode: ReceiptFramingMode): void {
    this.invalidatePreview();
    this.framingMode = mode;
    if (mode !== "manual") this.manualReceiptGeometry = null;
  }

  setManualReceiptGeometry(geometry: Geometry | null): void {
    this.previewGeneration += 1;
    this.manualReceiptGeometry = geometry === null ? null : copy_geometry(geometry);
    if (geometry !== null) {
      this.previewGeometry = copy_geometry(geometry);
      this.previewApproved = true;
    }
  }

  markSceneChanged(): void {
    if (!this.waitingForChange) return;
    this.waitingForChange = false;
    this.announce();
  }

  invalidatePreview(): void {
    this.previewGeneration += 1;
    this.previewApproved = false;
    this.previewGeometry = null;
    this.deps.previewReceiptDetector?.reset();
  }

  resetAfterCameraChange(): void {
    this.invalidatePreview();
    this.blankGrabs = 0;
    if (this.phase !== null) return;
    this.cooldownUntil = null;
    this.waitingForChange = false;
    this.deps.detector.reset();
    this.announce();
  }

  private auto_block_reason(stability: StabilityResult, isCurrent: () => boolean): AutoBlockReason | null {
    if (!isCurrent()) return "context_changed";
    if (!this.autoDetectEnabled) return "disabled";
    if (this.isPausedForBlankFrames()) return "frames_not_drawn";
    if (!stability.stable) return "waiting_stability";
    if (this.framingMode !== "off" && !this.framing_approved()) return "framing_unapproved";
    if (this.phase !== null) return "busy";
    if (this.isInCooldown()) return "cooldown";
    if (this.waitingForChange) {
      if (stability.metrics.changedSinceCapture !== true) return "waiting_scene_change";
      this.waitingForChange = false;
      this.announce();
    }
    if (this.deps.getVideo() === null) return "camera_unavailable";
    if (!isCurrent()) return "context_changed";
    return null;
  }

  // A manual rectangle is always approved, so manual framing keeps capturing automatically
  // whatever toggles came before; otherwise the tracker must have locked a rectangle.
  private framing_approved(): boolean {
    if (this.manualReceiptGeometry !== null) return true;
    return this.framingMode === "auto" && this.deps.previewReceiptDetector !== undefined && this.previewApproved &&
      this.previewGeometry !== null;
  }

  private trace_block(reason: AutoBlockReason): void {
    if (!this.deps.trace) return;
    const terminal = TERMINAL_REASONS.has(reason);
    const now = this.deps.clock();
    const repeatDue = !terminal && now - this.lastAutoBlockAt >= BLOCK_TRACE_REPEAT_MS;
    if (reason === this.lastAutoBlock && !repeatDue) return;
    const record: LogEventInput = {
      event: "auto_capture",
      phase: "info",
      stage: terminal ? reason : "blocked",
      reason,
      detail: !terminal,
    };
    if (reason === "cooldown") record.metrics = { cooldownRemainingMs: this.getCooldownRemainingMs() };
    this.write_trace(record);
    this.lastAutoBlock = reason;
    this.lastAutoBlockAt = now;
  }

  private write_trace(record: LogEventInput): void {
    try {
      void Promise.resolve(this.deps.trace?.(record)).catch(() => {});
    } catch {
      // a log that cannot be written never stops a capture
    }
  }

  private async run_capture_flow(request: CaptureRequest): Promise<CaptureOutcome> {
    this.captureSequence += 1;
    const operationId = `capture-${this.captureSequence}`;
    const { trigger } = request;
    const startedAt = this.deps.clock();
    let lastStage = "triggered";
    const stage = (name: string, phase: "start" | "success") => {
      if (phase === "start") lastStage = name;
      this.write_trace({ event: "capture", phase, stage: name, operationId, trigger, detail: name !== "triggered" });
    };
    const finish = (outcome: CaptureOutcome, skipReason = "context_changed"): CaptureOutcome => {
      const record: LogEventInput = {
        event: "capture",
        phase: outcome.status === "saved" ? "success" : outcome.status === "failed" ? "failure" : "info",
        stage: outcome.status === "failed" ? lastStage : outcome.status,
        operationId,
        trigger,
        durationMs: Math.max(0, this.deps.clock() - startedAt),
      };
      if (outcome.status === "skipped") {
        record.reason = outcome.reason === DOCUMENT_REJECTED_TEXT ? "document_rejected" : skipReason;
      }
      if (outcome.error) record.errorCode = outcome.error.code;
      this.write_trace(record);
      return outcome;
    };

    stage("triggered", "start");
    try {
      const outcome = await this.capture_steps(request, stage);
      if (outcome === null) {
        this.set_phase(null);
        return finish(skipped(OBSOLETE_CAPTURE_TEXT));
      }
      if (outcome === NOTHING_DRAWN_SKIP) return this.report(finish(skipped(null), "nothing_drawn"));
      return this.report(finish(outcome));
    } catch (error) {
      if (error instanceof ObsoleteCapture) {
        this.set_phase(null);
        return finish(skipped(OBSOLETE_CAPTURE_TEXT));
      }
      this.set_phase(null);
      this.write_trace({ event: "capture", phase: "failure", stage: "unexpected_failure", operationId, trigger,
        errorCode: to_app_error(error).code });
      throw error;
    }
  }

  /** Null when the capture became obsolete. */
  private async capture_steps(
    request: CaptureRequest,
    stage: (name: string, phase: "start" | "success") => void,
  ): Promise<CaptureOutcome | typeof NOTHING_DRAWN_SKIP | null> {
    const { isCurrent, repair } = request;
    const automatic = request.trigger === "automatic";
    const video = this.deps.getVideo();
    if (video === null) return failed(make_app_error("CAMERA_DISCONNECTED", "攝影機未連線，無法拍照"));
    this.set_phase("capturing");
    const ensure_current = () => {
      if (!isCurrent()) throw new ObsoleteCapture();
    };
    ensure_current();

    const geometry = this.manualReceiptGeometry ?? (this.framingMode === "auto" ? this.previewGeometry : null);
    const receiptMode = repair !== undefined || (this.framingMode !== "off" && geometry !== null);
    const canContinue = repair ? () => repair.canContinue() && this.deps.getVideo() === video : always;

    stage("frame_grab", "start");
    let frame: F;
    try {
      frame = receiptMode && this.deps.captureReceiptFrame
        ? await this.deps.captureReceiptFrame(video)
        : await this.deps.captureFrame(video);
    } catch (error) {
      ensure_current();
      // The next stable samples try again by themselves, a few times; then automatic capture
      // pauses and the status line points to the manual button.
      if (automatic && is_nothing_drawn_error(error)) {
        this.blankGrabs += 1;
        this.set_phase(null);
        return NOTHING_DRAWN_SKIP;
      }
      return this.failure(to_app_error(error, "拍照取影格失敗"));
    }
    this.blankGrabs = 0;
    ensure_current();
    if (repair && !canContinue()) return this.failure(make_app_error("STORAGE_ABORTED", "修復作業已取消，請重新選擇收據"));
    stage("frame_grab", "success");

    this.set_phase("saving");
    ensure_current();

    if (automatic) {
      stage("document_gate", "start");
      let detection: DetectionResult;
      try {
        detection = await this.deps.documentDetector.detect(frame);
      } catch (error) {
        ensure_current();
        return this.failure(to_app_error(error, "文件辨識失敗"));
      }
      ensure_current();
      stage("document_gate", "success");
      if (!detection.detected) {
        this.set_phase(null);
        return skipped(DOCUMENT_REJECTED_TEXT);
      }
    }

    stage("save", "start");
    ensure_current();
    request.onSaveStart?.();
    let result: unknown;
    try {
      result = await this.tracked_save(() => {
        if (repair) return this.deps.saveRepair!(frame, repair.target, canContinue);
        if (receiptMode && this.deps.saveReceipt && geometry !== null) return this.deps.saveReceipt(frame, geometry);
        return this.deps.savePhoto(frame);
      });
    } catch (error) {
      return this.failure(to_app_error(error, "儲存照片失敗"));
    }
    stage("save", "success");
    if (!isCurrent()) {
      // The photo is on disk: report it, but the scene it belongs to is gone, so no cooldown.
      this.set_phase(null);
      return { status: "saved", result, error: null, reason: null };
    }
    return this.success(result);
  }

  private async tracked_save(save: () => Promise<unknown>): Promise<unknown> {
    const handle = this.deps.operations?.start("capture");
    try {
      const result = await save();
      handle?.finish("success");
      return result;
    } catch (error) {
      handle?.finish("failure", { errorCode: to_app_error(error).code });
      throw error;
    }
  }

  private success(result: unknown): CaptureOutcome {
    const now = this.deps.clock();
    this.phase = null;
    this.cooldownUntil = now + this.deps.getCooldownMs();
    this.waitingForChange = true;
    this.previewApproved = false;
    this.deps.previewReceiptDetector?.markCaptured();
    this.deps.detector.markCaptured(now);
    this.announce();
    return { status: "saved", result, error: null, reason: null };
  }

  private failure(error: AppError): CaptureOutcome {
    this.set_phase(null);
    return failed(error);
  }

  private set_phase(phase: "capturing" | "saving" | null): void {
    this.phase = phase;
    this.announce();
  }

  private announce(): void {
    const state = this.getState();
    if (state === this.lastNotifiedState) return;
    this.lastNotifiedState = state;
    this.deps.onEvent({ state, outcome: null });
  }

  private report(outcome: CaptureOutcome): CaptureOutcome {
    const state = this.getState();
    this.lastNotifiedState = state;
    this.deps.onEvent({ state, outcome });
    return outcome;
  }
}

function skipped(reason: string | null): CaptureOutcome {
  return { status: "skipped", result: null, error: null, reason };
}

function failed(error: AppError): CaptureOutcome {
  return { status: "failed", result: null, error, reason: null };
}

// The per-sample loop: each camera sample goes through motion, stability and the receipt search,
// and a stable sample asks the coordinator for an automatic capture. Work on a sample is dropped
// as soon as sampling was invalidated, the camera changed or the preview was resized.
import type { FrameSample } from "../camera/frame_sample";
import type { StabilityOptions, StabilityResult } from "../detect/stability_detector";
import type { MotionResult } from "../detect/motion_detector";
import type { ReceiptDetection, Rect } from "../detect/types";
import { to_app_error } from "../bridge/app_error";
import type { AutomationDiagnostics, SampleStatus } from "../diagnostics/automation_diagnostics";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import type { AppSettings, ReceiptFramingMode } from "../settings/app_settings";
import type { AppStateStore } from "../state/app_state_store";
import type { CaptureCoordinator, CaptureOutcome } from "./capture_coordinator";
import type { CaptureScene } from "./capture_scene";

export interface SampleLoopHost {
  readonly ready: boolean;
  readonly samplingGeneration: number;
  readonly resolutionGeneration: number;
  readonly repairInProgress: boolean;
  readonly receiptEditInProgress: boolean;
  readonly manualCaptureTargeting: boolean;
  readonly autoDetectEnabled: boolean;
  readonly receiptFramingMode: ReceiptFramingMode;
  currentStream(): unknown;
  previewSize(): { width: number; height: number };
  handleOutcome(outcome: CaptureOutcome): void;
}

export interface SampleLoopDependencies {
  store: Pick<AppStateStore, "getReceiptDetection" | "setReceiptDetection" | "setDetectionState">;
  settings: { getSettings(): AppSettings };
  detector: {
    evaluate(sample: FrameSample, options?: StabilityOptions): StabilityResult;
    setRegion(bounds: Rect | null): void;
    resetMeasurement(): void;
    markChangedSinceCapture(): void;
  };
  receiptDetector?: { reset(): void };
  motion: { evaluate(sample: FrameSample, region: Rect | null): MotionResult; reset(): void };
  coordinator: Pick<CaptureCoordinator<unknown, unknown>, "requestAutoCapture" | "requestPreviewSample" |
    "markSceneChanged" | "invalidatePreview" | "isInCooldown" | "isWaitingForChange" | "getCooldownRemainingMs" |
    "getState">;
  captureScene: CaptureScene;
  diagnostics: Pick<AutomationDiagnostics, "beginDetection" | "motion" | "inspect">;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

export type GateCode =
  | "disabled" | "cooldown" | "waiting_scene_change" | "waiting_receipt" | "stabilizing_rectangle"
  | "searching_rectangle" | "ready" | "waiting_stability";

interface GateFacts {
  autoDetectEnabled: boolean;
  inCooldown: boolean;
  waitingForChange: boolean;
  auto: boolean;
  detection: ReceiptDetection | null;
  stable: boolean;
}

// First row that holds gives the gate status shown to the user.
const GateTable: ReadonlyArray<{ holds: (f: GateFacts) => boolean; text: string; code: GateCode }> = [
  { holds: (f) => !f.autoDetectEnabled, text: "自動拍攝未開啟", code: "disabled" },
  { holds: (f) => f.inCooldown, text: "拍照冷卻", code: "cooldown" },
  { holds: (f) => f.waitingForChange, text: "等待變化", code: "waiting_scene_change" },
  { holds: (f) => f.auto && f.detection?.stable !== true && f.detection?.dormant === true, text: "等待發票", code: "waiting_receipt" },
  { holds: (f) => f.auto && f.detection?.stable !== true && f.detection?.detected === true, text: "等待選框", code: "stabilizing_rectangle" },
  { holds: (f) => f.auto && f.detection?.stable !== true, text: "尋找四邊形發票中…", code: "searching_rectangle" },
  { holds: (f) => f.stable, text: "滿足全部判定條件，準備拍照", code: "ready" },
  { holds: () => true, text: "等待穩定", code: "waiting_stability" },
];

export function gate_status(facts: GateFacts): { text: string; code: GateCode } {
  const row = GateTable.find((candidate) => candidate.holds(facts)) ?? GateTable[GateTable.length - 1]!;
  return { text: row.text, code: row.code };
}

export function select_stability_region(
  mode: ReceiptFramingMode,
  detection: ReceiptDetection | null,
  current: Rect | null,
): Rect | null {
  if (mode === "off") return null;
  if (mode === "manual") return detection?.geometry ? { ...detection.geometry.bounds } : null;
  if (detection?.stable && detection.geometry) return { ...detection.geometry.bounds };
  return current !== null && detection?.detected === true ? current : null;
}

const RECEIPT_NOT_FOUND_LIMIT = 3;

function stored_detection(value: unknown): ReceiptDetection | null {
  return typeof value === "object" && value !== null ? (value as ReceiptDetection) : null;
}

function plain_detection(dormant: boolean): ReceiptDetection {
  return { detected: false, stable: false, consecutiveFrames: 0, geometry: null, textScore: 0, dormant,
    changedSinceCapture: false };
}

export class SampleLoop {
  private samplePending = false;
  private receiptSearchDormant = false;
  private receiptNotFoundFrames = 0;
  private stabilityRegion: Rect | null = null;

  constructor(
    private readonly host: SampleLoopHost,
    private readonly deps: SampleLoopDependencies,
  ) {}

  /** Part of invalidating sampling: the motion reference belongs to the old run. */
  resetMotion(): void {
    this.deps.motion.reset();
  }

  leaveDormancy(): void {
    this.receiptSearchDormant = false;
    this.receiptNotFoundFrames = 0;
  }

  clearStabilityRegion(): void {
    this.stabilityRegion = null;
    this.deps.detector.setRegion(null);
  }

  async onSample(sample: FrameSample): Promise<void> {
    const host = this.host;
    if (!host.ready || host.repairInProgress || this.samplePending || host.manualCaptureTargeting) return;
    const samplingGeneration = host.samplingGeneration;
    const resolutionGeneration = host.resolutionGeneration;
    const stream = host.currentStream();
    const size = host.previewSize();
    const context = () => host.ready && host.samplingGeneration === samplingGeneration && !host.repairInProgress &&
      !host.manualCaptureTargeting && host.currentStream() === stream;
    const sizeCheck = () => {
      if (!context()) return false;
      const now = host.previewSize();
      return now.width === size.width && now.height === size.height;
    };
    const current = () => sizeCheck() && host.resolutionGeneration === resolutionGeneration;
    this.samplePending = true;
    try {
      await this.processSample(sample, current, sizeCheck);
    } catch (error) {
      this.deps.runtimeLog({ event: host.receiptFramingMode === "auto" ? "framing" : "auto_capture", phase: "failure",
        stage: "sample", errorCode: to_app_error(error).code });
      throw error;
    } finally {
      this.samplePending = false;
    }
  }

  private async processSample(sample: FrameSample, current: () => boolean, sizeCheck: () => boolean): Promise<void> {
    const { deps, host } = this;
    if (!current()) return;
    const generation = host.samplingGeneration;
    const settings = deps.settings.getSettings();
    const auto = settings.receiptFramingMode === "auto";
    let motion: MotionResult | null = null;
    if (auto) {
      const stored = stored_detection(deps.store.getReceiptDetection());
      const region = stored?.stable ? (stored.geometry ? stored.geometry.bounds : null) : this.stabilityRegion;
      motion = deps.motion.evaluate(sample, region);
    }

    if (motion?.confirmed) {
      deps.detector.markChangedSinceCapture();
      deps.coordinator.markSceneChanged();
      deps.captureScene.markMotion();
      if (!current()) return;
      deps.coordinator.invalidatePreview();
      deps.receiptDetector?.reset();
      deps.store.setReceiptDetection(null);
      if (!current()) return;
      this.leaveDormancy();
      this.stabilityRegion = null;
      deps.detector.resetMeasurement();
      deps.diagnostics.motion(motion.distance, motion.changedPixelRatio);
      deps.log(`收據有效動作：差異 ${motion.distance.toFixed(4)}，變動比例 ${motion.changedPixelRatio.toFixed(3)}；重新選框`);
    }

    const mode = host.receiptFramingMode;
    let detection = stored_detection(deps.store.getReceiptDetection());
    const region = select_stability_region(mode, detection, this.stabilityRegion);
    if (auto && JSON.stringify(region) !== JSON.stringify(this.stabilityRegion)) deps.detector.resetMeasurement();
    this.stabilityRegion = region;
    deps.detector.setRegion(region);

    let result = auto
      ? deps.detector.evaluate(sample, { accumulateStability: detection?.stable === true && motion?.active !== true,
        rearmOnMotion: false })
      : deps.detector.evaluate(sample);

    const threshold = settings.stability.pixelDifferenceThreshold;
    const difference = result.metrics.meanPixelDifference;
    const wake = (auto ? motion?.active === true : difference >= Math.max(0.035, 2 * threshold)) ||
      (this.receiptSearchDormant && (auto ? motion?.active === true : difference >= threshold));
    if (wake) {
      this.leaveDormancy();
      if (detection?.dormant === true) {
        detection = plain_detection(false);
        deps.store.setReceiptDetection(detection);
      }
    }

    if (deps.receiptDetector && mode === "auto") {
      if (this.receiptSearchDormant) {
        if (detection?.dormant !== true) {
          detection = plain_detection(true);
          deps.store.setReceiptDetection(detection);
        }
      } else {
        const remembered = detection;
        if (!current()) return;
        const finish = deps.diagnostics.beginDetection();
        let found: ReceiptDetection | null;
        try {
          found = await deps.coordinator.requestPreviewSample(sample, current);
        } catch (error) {
          finish("failure", to_app_error(error).code);
          throw error;
        }
        finish("success", undefined, found);
        if (!current()) return;
        detection = found;
        deps.store.setReceiptDetection(found);
        if (!current()) return;
        if ((found?.stable === true) !== (remembered?.stable === true)) {
          deps.detector.resetMeasurement();
          result = { ...result, stable: false, state: result.state === "stable" ? "sampling" : result.state,
            metrics: { ...result.metrics, stableCount: 0 } };
        }
        if (found?.detected === true) {
          this.receiptNotFoundFrames = 0;
        } else if (motion?.active === true) {
          this.receiptNotFoundFrames = 0;
        } else {
          this.receiptNotFoundFrames += 1;
          if (this.receiptNotFoundFrames >= RECEIPT_NOT_FOUND_LIMIT) {
            this.receiptNotFoundFrames = 0;
            this.receiptSearchDormant = true;
            detection = plain_detection(true);
            deps.store.setReceiptDetection(detection);
          }
        }
      }
    } else if (mode !== "manual") {
      detection = null;
      deps.store.setReceiptDetection(null);
      this.leaveDormancy();
    }

    if (!current()) return;
    const inCooldown = deps.coordinator.isInCooldown();
    const waitingForChange = deps.coordinator.isWaitingForChange();
    const gate = gate_status({
      autoDetectEnabled: host.autoDetectEnabled,
      inCooldown,
      waitingForChange: result.metrics.changedSinceCapture !== true || waitingForChange,
      auto,
      detection,
      stable: result.stable,
    });
    const receipt = auto ? detection : null;
    const status: SampleStatus = {
      receiptDetected: receipt?.detected === true,
      receiptStable: receipt?.stable === true,
      receiptDormant: receipt?.dormant === true,
      receiptConsecutiveFrames: receipt?.consecutiveFrames ?? 0,
      receiptTargetFrames: settings.receiptStableFrameCount,
      stableCount: result.metrics.stableCount,
      targetStableCount: settings.stability.stableFrameCount,
      meanPixelDifference: difference,
      pixelDifferenceThreshold: threshold,
      similarity: result.metrics.similarity,
      similarityThreshold: settings.stability.similarityThreshold,
      cooldownRemainingMs: deps.coordinator.getCooldownRemainingMs(),
    };
    if (receipt) status.receiptTextScore = receipt.textScore;
    const liveMetrics = {
      similarity: result.metrics.similarity,
      meanPixelDifference: difference,
      stabilityScope: region !== null ? "roi" : "full",
      stableCount: result.metrics.stableCount,
      targetStableCount: settings.stability.stableFrameCount,
      similarityThreshold: settings.stability.similarityThreshold,
      pixelDifferenceThreshold: threshold,
      changedSinceCapture: result.metrics.changedSinceCapture === true && !waitingForChange,
      inCooldown,
      cooldownRemainingMs: status.cooldownRemainingMs,
      receiptDetected: status.receiptDetected,
      receiptStable: status.receiptStable,
      receiptAppearanceDistance: receipt?.appearanceDistance ?? null,
      receiptTextScore: receipt ? receipt.textScore : null,
      receiptConsecutiveFrames: status.receiptConsecutiveFrames,
      receiptTargetFrames: settings.receiptStableFrameCount,
      receiptDormant: status.receiptDormant,
      receiptMotionDistance: motion?.distance ?? 0,
      receiptMotionChangedPixelRatio: motion?.changedPixelRatio ?? 0,
      receiptMotionActive: motion?.active === true,
      receiptMotionConfirmed: motion?.confirmed === true,
      canAutoCapture: gate.code === "ready",
      gateStatusText: gate.text,
    };
    const phase = deps.coordinator.getState();
    deps.diagnostics.inspect(phase === "capturing" || phase === "saving" ? "busy" : gate.code, status, detection);
    deps.store.setDetectionState(result.state, result.metrics, liveMetrics);

    // A re-cut in progress overwrites the last photo from a new still; a capture now would race it.
    if (!current() || !result.stable || !host.autoDetectEnabled || host.repairInProgress || host.receiptEditInProgress) {
      return;
    }
    let saveBegan = false;
    const outcome = await deps.coordinator.requestAutoCapture(result, sizeCheck, () => { saveBegan = true; });
    if (outcome === null) return;
    const sameScene = sizeCheck();
    if (outcome.status === "saved" && sameScene) deps.captureScene.markCaptured(generation);
    if (sameScene || (saveBegan && host.ready)) host.handleOutcome(outcome);
  }
}

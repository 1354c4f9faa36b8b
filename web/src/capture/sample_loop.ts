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
    restartCount(): void;
    resetMeasurement(): void;
    markChangedSinceCapture(): void;
  };
  receiptDetector?: { reset(): void };
  motion: { evaluate(sample: FrameSample, region: Rect | null): MotionResult; reset(): void };
  coordinator: Pick<CaptureCoordinator<unknown, unknown>, "requestAutoCapture" | "requestPreviewSample" |
    "markSceneChanged" | "invalidatePreview" | "isInCooldown" | "isWaitingForChange" | "getCooldownRemainingMs" |
    "getState" | "isPausedForBlankFrames">;
  captureScene: CaptureScene;
  /** The running sampler, whose period follows the receipt's lock. */
  sampler: { retime(intervalMs: number): void };
  diagnostics: Pick<AutomationDiagnostics, "beginDetection" | "motion" | "inspect">;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
  /**
   * Called as an automatic capture comes near: candidates that agree are on their way to a lock, or
   * the gate begins waiting for the picture to hold still.
   */
  prepareCapture?(): void;
}

export type GateCode =
  | "disabled" | "frames_not_drawn" | "cooldown" | "waiting_scene_change" | "no_receipt_found" | "waiting_receipt"
  | "stabilizing_rectangle" | "searching_rectangle" | "ready" | "waiting_stability";

interface GateFacts {
  autoDetectEnabled: boolean;
  /** The camera's frames kept drawing nothing: automatic capture paused. */
  blankFrames: boolean;
  inCooldown: boolean;
  waitingForChange: boolean;
  auto: boolean;
  detection: ReceiptDetection | null;
  stable: boolean;
  /** Motion was seen, then the picture held still for a while and no paper was found in it. */
  paperMissing: boolean;
}

/** How long the picture stays still without paper after motion before the user is told so. */
export const PAPER_MISSING_AFTER_MS = 3000;

export const FRAMES_NOT_DRAWN_TEXT = "攝影機畫面未能擷取，自動拍攝已暫停；請按「手動拍照」拍攝";

// First row that holds gives the gate status shown to the user.
const GateTable: ReadonlyArray<{ holds: (f: GateFacts) => boolean; text: string; code: GateCode }> = [
  { holds: (f) => !f.autoDetectEnabled, text: "自動拍攝未開啟", code: "disabled" },
  { holds: (f) => f.blankFrames, text: FRAMES_NOT_DRAWN_TEXT, code: "frames_not_drawn" },
  { holds: (f) => f.inCooldown, text: "拍照冷卻", code: "cooldown" },
  { holds: (f) => f.waitingForChange, text: "等待變化", code: "waiting_scene_change" },
  { holds: (f) => f.auto && f.detection?.stable !== true && f.paperMissing,
    text: "畫面已靜止，但找不到收據；請按「手動拍照」拍攝", code: "no_receipt_found" },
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

/**
 * The sampling period: automatic framing searches the picture for paper every
 * `receiptSampleIntervalMs`; once paper is found, the samples that confirm it and then count its
 * steadiness come at the stability check's own interval (never slower than the search's).
 */
export function sample_interval_ms(settings: AppSettings, mode: ReceiptFramingMode, paperFound: boolean): number {
  const steady = settings.stability.sampleIntervalMs;
  if (mode !== "auto") return steady;
  return paperFound ? Math.min(steady, settings.receiptSampleIntervalMs) : settings.receiptSampleIntervalMs;
}

/**
 * Where steadiness is measured. In automatic framing that is the paper: a run of agreeing
 * candidates keeps the bounds of its first one, and so does the lock that completes the run, so
 * the steady count runs on across the lock instead of starting again there; a new run, a lock
 * without one or a rectangle the user drew brings its own bounds.
 */
export function select_stability_region(
  mode: ReceiptFramingMode,
  detection: ReceiptDetection | null,
  current: Rect | null,
): Rect | null {
  if (mode === "off") return null;
  if (mode === "manual") return detection?.geometry ? { ...detection.geometry.bounds } : null;
  if (detection?.detected !== true || !detection.geometry) return null;
  const sameRun = detection.manual !== true && (detection.stable || detection.consecutiveFrames > 1);
  return current !== null && sameRun ? current : { ...detection.geometry.bounds };
}

/** The receipt a sample ends with, and its stability once a change of the receipt's stability reset it. */
interface FollowedReceipt {
  detection: ReceiptDetection | null;
  result: StabilityResult;
}

/** What one sample found, as the status shown for it needs it. */
interface SampleFindings extends FollowedReceipt {
  settings: AppSettings;
  auto: boolean;
  motion: MotionResult | null;
  region: Rect | null;
  paperMissing: boolean;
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
  private motionSeen = false;
  private stillWithoutPaperSince: number | null = null;
  private captureNear = false;
  /** Confirmed motion came after the last photo: the next lock says whether it brought a new paper. */
  private motionAfterPhoto = false;

  constructor(
    private readonly host: SampleLoopHost,
    private readonly deps: SampleLoopDependencies,
  ) {}

  /** Part of invalidating sampling: the motion reference belongs to the old run. */
  resetMotion(): void {
    this.deps.motion.reset();
    this.motionSeen = false;
    this.stillWithoutPaperSince = null;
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

  // One sample, step by step; each step that waits or publishes checks first that the sample
  // still belongs to the current camera, sampling run and preview size.
  private async processSample(sample: FrameSample, current: () => boolean, sizeCheck: () => boolean): Promise<void> {
    const { deps, host } = this;
    if (!current()) return;
    const generation = host.samplingGeneration;
    const settings = deps.settings.getSettings();
    const auto = settings.receiptFramingMode === "auto";
    const motion = auto ? this.evaluateMotion(sample) : null;
    if (motion?.confirmed && !this.restartFraming(motion, current)) return;

    const mode = host.receiptFramingMode;
    const stored = stored_detection(deps.store.getReceiptDetection());
    const region = this.alignStabilityRegion(mode, stored, auto);
    // The paper's steadiness counts from the run of agreeing candidates on, not only once it locked:
    // the two waits watch the same still paper, one after the other they doubled the wait.
    const measured = auto
      ? deps.detector.evaluate(sample, { accumulateStability: region !== null && motion?.active !== true,
        rearmOnMotion: false })
      : deps.detector.evaluate(sample);
    const awake = this.wakeOnChange(settings, auto, measured, motion, stored);
    const searching = deps.receiptDetector !== undefined && mode === "auto" && !this.receiptSearchDormant;
    const followed = searching
      ? await this.searchReceipt(sample, awake, measured, motion, current)
      : this.keepReceipt(mode, awake, measured);
    if (followed === null || !current()) return;
    const { detection, result } = followed;
    deps.sampler.retime(sample_interval_ms(settings, mode, detection?.detected === true));
    const paperMissing = this.paperMissingAfterMotion(sample, motion, detection);
    this.publishStatus({ settings, auto, result, detection, motion, region, paperMissing });

    // A re-cut in progress overwrites the last photo from a new still; a capture now would race it.
    if (!current() || !result.stable || !host.autoDetectEnabled || host.repairInProgress || host.receiptEditInProgress) {
      return;
    }
    await this.captureWhenStable(result, generation, sizeCheck);
  }

  /**
   * True once the picture has held still for a while after motion with no paper framed in it
   * (something other than a receipt was laid down, or the receipt is not told from the table):
   * automatic capture will not go ahead, and the user is pointed to the manual button. A
   * candidate that keeps starting over and never locks is no better than none.
   */
  private paperMissingAfterMotion(sample: FrameSample, motion: MotionResult | null,
    detection: ReceiptDetection | null): boolean {
    if (motion === null || detection?.stable === true) {
      this.motionSeen = false;
      this.stillWithoutPaperSince = null;
      return false;
    }
    if (detection?.detected === true && detection.consecutiveFrames > 1) {
      // A run of agreeing candidates is on its way to a lock: the wait starts over.
      this.stillWithoutPaperSince = null;
      return false;
    }
    if (motion.active) {
      this.motionSeen = true;
      this.stillWithoutPaperSince = null;
      return false;
    }
    if (!this.motionSeen) return false;
    this.stillWithoutPaperSince ??= sample.timestampMs;
    return sample.timestampMs - this.stillWithoutPaperSince >= PAPER_MISSING_AFTER_MS;
  }

  /** The motion inside the stability region (the paper's), or inside a stable receipt's bounds without one. */
  private evaluateMotion(sample: FrameSample): MotionResult {
    const stored = stored_detection(this.deps.store.getReceiptDetection());
    const region = this.stabilityRegion ?? (stored?.stable && stored.geometry ? stored.geometry.bounds : null);
    return this.deps.motion.evaluate(sample, region);
  }

  /**
   * Confirmed motion may be a new scene: the receipt is searched for from scratch. After a photo,
   * another one waits for the lock that follows, and only a paper other than the one photographed
   * (elsewhere, or looking otherwise) ends the wait: a highlight or a hand passing over the paper
   * lying still is motion too. False when the sample went stale.
   */
  private restartFraming(motion: MotionResult, current: () => boolean): boolean {
    const deps = this.deps;
    if (deps.coordinator.isWaitingForChange()) this.motionAfterPhoto = true;
    else this.markSceneChanged();
    deps.captureScene.markMotion();
    if (!current()) return false;
    deps.coordinator.invalidatePreview();
    deps.receiptDetector?.reset();
    deps.store.setReceiptDetection(null);
    if (!current()) return false;
    this.leaveDormancy();
    this.stabilityRegion = null;
    deps.detector.resetMeasurement();
    deps.diagnostics.motion(motion.distance, motion.changedPixelRatio);
    deps.log(`收據有效動作：差異 ${motion.distance.toFixed(4)}，變動比例 ${motion.changedPixelRatio.toFixed(3)}；重新選框`);
    return true;
  }

  private markSceneChanged(): void {
    this.motionAfterPhoto = false;
    this.deps.detector.markChangedSinceCapture();
    this.deps.coordinator.markSceneChanged();
  }

  /** The first lock after motion that followed a photo: a paper other than the one photographed is a new scene. */
  private judgeLockAfterPhoto(found: ReceiptDetection | null, remembered: ReceiptDetection | null): void {
    if (!this.motionAfterPhoto || found?.stable !== true || remembered?.stable === true) return;
    if (!this.deps.coordinator.isWaitingForChange()) {
      this.motionAfterPhoto = false;
      return;
    }
    if (found.photographed === true) this.motionAfterPhoto = false;
    else this.markSceneChanged();
  }

  /**
   * Stability is measured inside the receipt's region; a new region starts the steady count over,
   * measured from this sample on against the last picture.
   */
  private alignStabilityRegion(mode: ReceiptFramingMode, detection: ReceiptDetection | null, auto: boolean): Rect | null {
    const region = select_stability_region(mode, detection, this.stabilityRegion);
    if (auto && JSON.stringify(region) !== JSON.stringify(this.stabilityRegion)) this.deps.detector.restartCount();
    this.stabilityRegion = region;
    this.deps.detector.setRegion(region);
    return region;
  }

  /** Enough change leaves the dormant search; the stored detection stops saying dormant. */
  private wakeOnChange(settings: AppSettings, auto: boolean, result: StabilityResult, motion: MotionResult | null,
    detection: ReceiptDetection | null): ReceiptDetection | null {
    const threshold = settings.stability.pixelDifferenceThreshold;
    const difference = result.metrics.meanPixelDifference;
    const wake = (auto ? motion?.active === true : difference >= Math.max(0.035, 2 * threshold)) ||
      (this.receiptSearchDormant && (auto ? motion?.active === true : difference >= threshold));
    if (!wake) return detection;
    this.leaveDormancy();
    if (detection?.dormant !== true) return detection;
    const awake = plain_detection(false);
    this.deps.store.setReceiptDetection(awake);
    return awake;
  }

  /**
   * The receipt of a sample without a search: a sleeping search says so, manual framing keeps
   * the drawn one, and framing off has none.
   */
  private keepReceipt(mode: ReceiptFramingMode, detection: ReceiptDetection | null,
    result: StabilityResult): FollowedReceipt {
    const deps = this.deps;
    if (deps.receiptDetector && mode === "auto") {
      if (detection?.dormant === true) return { detection, result };
      const dormant = plain_detection(true);
      deps.store.setReceiptDetection(dormant);
      return { detection: dormant, result };
    }
    if (mode === "manual") return { detection, result };
    deps.store.setReceiptDetection(null);
    this.leaveDormancy();
    return { detection: null, result };
  }

  /**
   * One search of the preview in automatic framing; a lock lost, or one that no run of candidates
   * led to, restarts the measurement. The sample that locks never captures. Null when the sample
   * went stale meanwhile.
   */
  private async searchReceipt(sample: FrameSample, remembered: ReceiptDetection | null, measured: StabilityResult,
    motion: MotionResult | null, current: () => boolean): Promise<FollowedReceipt | null> {
    const deps = this.deps;
    if (!current()) return null;
    const finish = deps.diagnostics.beginDetection();
    let found: ReceiptDetection | null;
    try {
      found = await deps.coordinator.requestPreviewSample(sample, current);
    } catch (error) {
      finish("failure", to_app_error(error).code);
      throw error;
    }
    finish("success", undefined, found);
    if (!current()) return null;
    deps.store.setReceiptDetection(found);
    if (!current()) return null;
    this.judgeLockAfterPhoto(found, remembered);
    let result = measured;
    if ((found?.stable === true) !== (remembered?.stable === true)) {
      const runLocked = found?.stable === true && remembered?.detected === true && this.stabilityRegion !== null;
      if (!runLocked) deps.detector.resetMeasurement();
      result = { ...result, stable: false, state: result.state === "stable" ? "sampling" : result.state,
        metrics: { ...result.metrics, stableCount: runLocked ? result.metrics.stableCount : 0 } };
    }
    return { detection: this.countMisses(found, motion), result };
  }

  /** A few samples in a row without a receipt (and without motion) put the search to sleep. */
  private countMisses(found: ReceiptDetection | null, motion: MotionResult | null): ReceiptDetection | null {
    if (found?.detected === true || motion?.active === true) {
      this.receiptNotFoundFrames = 0;
      return found;
    }
    this.receiptNotFoundFrames += 1;
    if (this.receiptNotFoundFrames < RECEIPT_NOT_FOUND_LIMIT) return found;
    this.receiptNotFoundFrames = 0;
    this.receiptSearchDormant = true;
    const dormant = plain_detection(true);
    this.deps.store.setReceiptDetection(dormant);
    return dormant;
  }

  /** The gate, the diagnostics and the live metrics the view shows for this sample. */
  private publishStatus(pass: SampleFindings): void {
    const { deps, host } = this;
    const { settings, auto, result, detection, motion, region, paperMissing } = pass;
    const threshold = settings.stability.pixelDifferenceThreshold;
    const difference = result.metrics.meanPixelDifference;
    const inCooldown = deps.coordinator.isInCooldown();
    const waitingForChange = deps.coordinator.isWaitingForChange();
    const gate = gate_status({
      autoDetectEnabled: host.autoDetectEnabled,
      blankFrames: deps.coordinator.isPausedForBlankFrames(),
      inCooldown,
      waitingForChange: result.metrics.changedSinceCapture !== true || waitingForChange,
      auto,
      detection,
      stable: result.stable,
      paperMissing,
    });
    // Only a receipt is recognised: a plain photo (framing off) needs no folder made ready ahead,
    // which would also start a recognition worker for nothing. Agreeing candidates come under a
    // second before the photo now, less than a recognition worker needs to start.
    const near = gate.code === "waiting_stability" ||
      (gate.code === "stabilizing_rectangle" && (detection?.consecutiveFrames ?? 0) >= 2);
    if (near && !this.captureNear && host.receiptFramingMode !== "off") deps.prepareCapture?.();
    this.captureNear = near;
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
      gateCode: gate.code,
    };
    const phase = deps.coordinator.getState();
    deps.diagnostics.inspect(phase === "capturing" || phase === "saving" ? "busy" : gate.code, status, detection);
    deps.store.setDetectionState(result.state, result.metrics, liveMetrics);
  }

  /** The automatic capture of a stable sample; its outcome counts while the scene is the same, or once saving began. */
  private async captureWhenStable(result: StabilityResult, generation: number, sizeCheck: () => boolean): Promise<void> {
    const { deps, host } = this;
    let saveBegan = false;
    const outcome = await deps.coordinator.requestAutoCapture(result, sizeCheck, () => { saveBegan = true; });
    if (outcome === null) return;
    const sameScene = sizeCheck();
    if (outcome.status === "saved" && sameScene) deps.captureScene.markCaptured(generation);
    if (sameScene || (saveBegan && host.ready)) host.handleOutcome(outcome);
  }
}

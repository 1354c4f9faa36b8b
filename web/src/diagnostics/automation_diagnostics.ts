// Rate-limited runtime-log events about receipt framing and the automatic capture gate, fed by
// the main controller on every processed sample. Routine events are detail events and cost
// nothing unless detailed logging is on; stalls and recoveries are always written.
import type { Clock, TimerHandle } from '../platform/clock';
import type { LogEventInput } from './runtime_log_event';

export type LogWriter = (event: LogEventInput) => void;
export type FramingState = 'dormant' | 'locked' | 'candidate' | 'searching';

/** What the diagnostics read of a receipt detection (the tracker's result). */
export interface DetectionView {
  detected: boolean;
  stable: boolean;
  consecutiveFrames: number;
  geometry: { confidence?: number } | null;
}

export interface SampleStatus {
  receiptDetected: boolean;
  receiptStable: boolean;
  receiptDormant: boolean;
  receiptConsecutiveFrames: number;
  receiptTargetFrames: number;
  receiptTextScore?: number;
  stableCount?: number;
  targetStableCount?: number;
  meanPixelDifference?: number;
  pixelDifferenceThreshold?: number;
  similarity?: number;
  similarityThreshold?: number;
  cooldownRemainingMs?: number;
}

const MAX_PENDING_DETECTIONS = 8;
const TRACE_EVERY_MS = 5000;
const DETECTION_STALL_MS = 10_000;
const SLOW_DETECTION_MS = 500;
const MOTION_EVERY_MS = 1000;
const CONFIDENCE_STEP = 0.05;
const GATE_STALL_MS = 10_000;
const GATE_WARN_AGAIN_MS = 30_000;
const stallingGates = new Set(['stabilizing_rectangle', 'waiting_stability']);

function confidence_of(detection: DetectionView | null | undefined): number | undefined {
  const value = detection?.geometry?.confidence;
  return typeof value === 'number' ? value : undefined;
}

function gate_figures(gate: string, status: SampleStatus, detection: DetectionView | null): Record<string, number | undefined> {
  switch (gate) {
    case 'cooldown':
      return { cooldownRemainingMs: status.cooldownRemainingMs };
    case 'stabilizing_rectangle':
      return {
        receiptConsecutiveFrames: status.receiptConsecutiveFrames, receiptTargetFrames: status.receiptTargetFrames,
        ...(status.receiptDetected ? { confidence: confidence_of(detection) } : {}),
      };
    case 'waiting_stability':
    case 'ready':
      return {
        stableCount: status.stableCount, targetStableCount: status.targetStableCount,
        meanPixelDifference: status.meanPixelDifference, pixelDifferenceThreshold: status.pixelDifferenceThreshold,
        similarity: status.similarity, similarityThreshold: status.similarityThreshold,
      };
    default:
      return {};
  }
}

export class AutomationDiagnostics {
  private framingMode: string | null = null;
  private autoCaptureEnabled: boolean | null = null;
  private lastFramingState: FramingState | null = null;
  private lastGate: string | null = null;
  private lastFramingEventAt: number | null = null;
  private lastGateEventAt: number | null = null;
  private gateStartedAt: number | null = null;
  private gateWarnedAt: number | null = null;
  private lastTracedAt: number | null = null;
  private lastMotionAt: number | null = null;
  private sequence = 0;
  private lastConfidence: number | null = null;
  private disposed = false;
  private pendingDetections = 0;
  private readonly timers = new Set<TimerHandle>();

  constructor(
    private readonly write: LogWriter | null,
    private readonly clock: Clock,
    private readonly detailedLogging: () => boolean,
  ) {}

  configure(framingMode: string, autoCaptureEnabled: boolean): void {
    if (framingMode !== this.framingMode) {
      this.framingMode = framingMode;
      this.emit({ event: 'framing', phase: 'info', stage: `mode_${framingMode}` });
      this.reset();
    }
    if (autoCaptureEnabled !== this.autoCaptureEnabled) {
      this.autoCaptureEnabled = autoCaptureEnabled;
      this.emit({ event: 'auto_capture', phase: 'info', stage: autoCaptureEnabled ? 'enabled' : 'disabled' });
      this.lastGate = null;
    }
  }

  reset(): void {
    this.lastFramingState = null;
    this.lastGate = null;
    this.gateStartedAt = null;
    this.gateWarnedAt = null;
    this.lastTracedAt = null;
    this.lastConfidence = null;
  }

  dispose(): void {
    this.disposed = true;
    for (const timer of this.timers) this.clock.clearTimeout(timer);
    this.timers.clear();
  }

  beginDetection(): (outcome: 'success' | 'failure', errorCode?: string, result?: DetectionView | null) => void {
    if (!this.write || this.disposed || this.pendingDetections >= MAX_PENDING_DETECTIONS) return () => {};
    const started = this.clock.monotonic();
    const operationId = `framing-${++this.sequence}`;
    const traced = this.detailedLogging() && (this.lastTracedAt === null || started - this.lastTracedAt >= TRACE_EVERY_MS);
    if (traced) {
      this.lastTracedAt = started;
      this.emit({ event: 'framing', phase: 'start', stage: 'detect', operationId, detail: true });
    }
    this.pendingDetections += 1;
    let stalled = false;
    const timer = this.clock.setTimeout(() => {
      this.timers.delete(timer);
      stalled = true;
      this.emit({
        event: 'framing', phase: 'stalled', stage: 'detect', operationId, reason: 'detection_pending',
        metrics: { elapsedMs: this.clock.monotonic() - started },
      });
    }, DETECTION_STALL_MS);
    this.timers.add(timer);
    let finished = false;
    return (outcome, errorCode, result) => {
      if (finished) return;
      finished = true;
      this.clock.clearTimeout(timer);
      this.timers.delete(timer);
      this.pendingDetections -= 1;
      const durationMs = this.clock.monotonic() - started;
      const slow = durationMs >= SLOW_DETECTION_MS;
      if (outcome === 'success' && !traced && !stalled && !slow) return;
      const phase = outcome === 'failure' ? 'failure' : stalled ? 'recovered' : slow ? 'slow' : 'success';
      const event: LogEventInput = { event: 'framing', phase, stage: 'detect', operationId, durationMs, errorCode };
      if (phase === 'success' && traced) event['detail'] = true;
      if (outcome === 'success') {
        event['reason'] = result === null || result === undefined ? 'stale_result'
          : result.stable ? 'locked' : result.detected ? 'candidate' : 'not_found';
      }
      if (result?.detected) {
        event['metrics'] = { confidence: confidence_of(result), receiptConsecutiveFrames: result.consecutiveFrames };
      }
      this.emit(event);
    };
  }

  motion(motionDistance: number, changedPixelRatio: number): void {
    const now = this.clock.monotonic();
    if (this.lastMotionAt !== null && now - this.lastMotionAt < MOTION_EVERY_MS) return;
    this.lastMotionAt = now;
    this.lastTracedAt = null;
    this.emit({
      event: 'framing', phase: 'info', stage: 'motion_confirmed_research',
      ...(this.lastFramingState !== 'locked' ? { detail: true } : {}),
      metrics: { motionDistance, changedPixelRatio },
    });
  }

  inspect(gate: string, status: SampleStatus, detection: DetectionView | null): void {
    const now = this.clock.monotonic();
    if (this.framingMode === 'auto') this.inspect_framing(now, status, detection);
    this.inspect_gate(now, gate, status, detection);
  }

  /** Writes one event unless disposed, or a detail event while detailed logging is off. */
  emit(event: LogEventInput): void {
    if (this.disposed || !this.write) return;
    const reported = ['failure', 'slow', 'timeout', 'stalled', 'recovered'].includes(event.phase);
    if (event['detail'] === true && !this.detailedLogging() && !reported) return;
    try {
      this.write(event);
    } catch {
      // the log never fails the sample loop
    }
  }

  private inspect_framing(now: number, status: SampleStatus, detection: DetectionView | null): void {
    const state: FramingState = status.receiptDormant ? 'dormant' : status.receiptStable ? 'locked'
      : status.receiptDetected ? 'candidate' : 'searching';
    const confidence = status.receiptDetected ? confidence_of(detection) : undefined;
    const changed = state !== this.lastFramingState;
    const sinceLast = this.lastFramingEventAt === null ? Infinity : now - this.lastFramingEventAt;
    const moved = confidence !== undefined && this.lastConfidence !== null &&
      Math.abs(confidence - this.lastConfidence) >= CONFIDENCE_STEP && sinceLast >= 1000;
    const routine = this.detailedLogging() && sinceLast >= TRACE_EVERY_MS;
    if (!changed && !moved && !routine) return;
    const previous = this.lastFramingState;
    if ((previous === 'locked' || previous === 'candidate') && (state === 'searching' || state === 'dormant')) {
      this.emit({ event: 'framing', phase: 'info', stage: 'lost', reason: state });
    }
    this.emit({
      event: 'framing', phase: state === 'locked' ? 'success' : 'info', stage: state,
      ...(state === 'searching' || state === 'dormant' || !changed ? { detail: true } : {}),
      metrics: {
        receiptConsecutiveFrames: status.receiptConsecutiveFrames, receiptTargetFrames: status.receiptTargetFrames,
        ...(status.receiptDetected ? { confidence } : {}),
        ...(state === 'candidate' ? { textScore: status.receiptTextScore } : {}),
      },
    });
    this.lastFramingState = state;
    this.lastFramingEventAt = now;
    if (confidence !== undefined) this.lastConfidence = confidence;
  }

  private inspect_gate(now: number, gate: string, status: SampleStatus, detection: DetectionView | null): void {
    const changed = gate !== this.lastGate;
    if (changed) {
      if (this.gateWarnedAt !== null && this.lastGate !== null) {
        this.emit({
          event: 'auto_capture', phase: gate === 'ready' ? 'recovered' : 'info',
          stage: gate === 'ready' ? 'ready' : 'waiting_cancelled', reason: this.lastGate,
        });
      }
      this.gateStartedAt = now;
      this.gateWarnedAt = null;
    }
    const previousGate = this.lastGate;
    this.lastGate = gate;
    const lasted = this.gateStartedAt === null ? 0 : now - this.gateStartedAt;
    if (this.autoCaptureEnabled && status.receiptDetected && stallingGates.has(gate) && lasted >= GATE_STALL_MS &&
        (this.gateWarnedAt === null || now - this.gateWarnedAt >= GATE_WARN_AGAIN_MS)) {
      this.emit({ event: 'auto_capture', phase: 'stalled', stage: 'waiting', reason: gate, metrics: gate_figures(gate, status, detection) });
      this.gateWarnedAt = now;
      return;
    }
    const sinceLast = this.lastGateEventAt === null ? Infinity : now - this.lastGateEventAt;
    if (this.detailedLogging() && (gate !== previousGate || sinceLast >= TRACE_EVERY_MS)) {
      this.emit({
        event: 'auto_capture', phase: gate === 'ready' ? 'success' : 'info', stage: gate === 'ready' ? 'ready' : 'waiting',
        detail: true, reason: gate, metrics: gate_figures(gate, status, detection),
      });
      this.lastGateEventAt = now;
    }
  }
}

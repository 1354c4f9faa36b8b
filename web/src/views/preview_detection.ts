// What the preview shows of the detection: the badge text and tone per detection state, and the
// hidden metrics line that tests and diagnostics read.
import type { AppState, DetectionStateName } from '../state/app_state';

export type Tone = 'ok' | 'warn' | 'err' | 'muted';

export const DetectionBadges: Readonly<Record<DetectionStateName, { text: string; tone: Tone }>> = {
  disabled: { text: '已關閉', tone: 'muted' },
  waiting: { text: '等待畫面', tone: 'warn' },
  sampling: { text: '偵測中', tone: 'warn' },
  stable: { text: '畫面穩定', tone: 'ok' },
  'waiting-for-change': { text: '等待變化', tone: 'warn' },
  cooldown: { text: '拍照冷卻', tone: 'warn' },
};

interface StabilityMetrics {
  similarity: number;
  meanPixelDifference: number;
  stableCount: number;
}

function metrics_of(value: unknown): StabilityMetrics | null {
  if (value === null || typeof value !== 'object') return null;
  const metrics = value as Partial<StabilityMetrics>;
  return typeof metrics.similarity === 'number' && typeof metrics.meanPixelDifference === 'number' &&
    typeof metrics.stableCount === 'number' ? metrics as StabilityMetrics : null;
}

export function detection_metrics_line(detection: AppState['detection']): { text: string; tone: Tone } {
  const metrics = metrics_of(detection.metrics);
  if (!metrics) return { text: '--', tone: 'muted' };
  return {
    text: `相似度 ${(metrics.similarity * 100).toFixed(1)}%  平均像素差異 ${metrics.meanPixelDifference.toFixed(4)}  ` +
      `穩定計數 ${metrics.stableCount}`,
    tone: metrics.stableCount > 0 ? 'ok' : 'muted',
  };
}

/** Gates whose own text the badge shows instead of the detection state: the user must act. */
const ActionGates: ReadonlySet<string> = new Set(['no_receipt_found', 'frames_not_drawn']);

function action_gate_text(liveMetrics: unknown): string | null {
  if (liveMetrics === null || typeof liveMetrics !== 'object') return null;
  const { gateCode, gateStatusText } = liveMetrics as { gateCode?: unknown; gateStatusText?: unknown };
  return typeof gateCode === 'string' && ActionGates.has(gateCode) && typeof gateStatusText === 'string'
    ? gateStatusText : null;
}

export function detection_badge(detection: AppState['detection']): { text: string; tone: Tone } {
  const action = action_gate_text(detection.liveMetrics);
  if (action !== null) return { text: action, tone: 'warn' };
  return DetectionBadges[detection.state] ?? DetectionBadges.disabled;
}

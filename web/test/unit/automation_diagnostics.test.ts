import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutomationDiagnostics, type SampleStatus } from '../../src/diagnostics/automation_diagnostics';
import type { LogEventInput } from '../../src/diagnostics/runtime_log_event';
import { system_clock } from '../../src/platform/clock';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

function make(detailed = false) {
  const written: LogEventInput[] = [];
  const flag = { on: detailed };
  const diagnostics = new AutomationDiagnostics((e) => written.push(e), system_clock, () => flag.on);
  return { diagnostics, written, flag };
}
const locked = { detected: true, stable: true, consecutiveFrames: 5, geometry: { confidence: 0.9 } };
const status = (over: Partial<SampleStatus> = {}): SampleStatus => ({
  receiptDetected: false, receiptStable: false, receiptDormant: false, receiptConsecutiveFrames: 0, receiptTargetFrames: 5, ...over,
});

describe('AutomationDiagnostics', () => {
  it('announces the framing mode and the auto-capture switch', () => {
    const { diagnostics, written } = make();
    diagnostics.configure('auto', true);
    diagnostics.configure('auto', true);
    diagnostics.configure('manual', true);
    expect(written.map((e) => `${e.event} ${e['stage']}`)).toEqual(['framing mode_auto', 'auto_capture enabled', 'framing mode_manual']);
  });

  it('is silent about quick untraced detections and reports slow, failed and stalled ones', async () => {
    const { diagnostics, written } = make();
    diagnostics.beginDetection()('success', undefined, locked);
    expect(written).toEqual([]);
    const slow = diagnostics.beginDetection();
    await vi.advanceTimersByTimeAsync(600);
    slow('success', undefined, null);
    diagnostics.beginDetection()('failure', 'UNKNOWN', null);
    const stalled = diagnostics.beginDetection();
    await vi.advanceTimersByTimeAsync(10_000);
    stalled('success', undefined, locked);
    stalled('failure');
    expect(written.map((e) => [e.phase, e['reason'], e['errorCode']])).toEqual([
      ['slow', 'stale_result', undefined], ['failure', undefined, 'UNKNOWN'], ['stalled', 'detection_pending', undefined],
      ['recovered', 'locked', undefined],
    ]);
    expect(written.at(-1)?.['metrics']).toEqual({ confidence: 0.9, receiptConsecutiveFrames: 5 });
  });

  it('traces one detection in 5 s while detailed logging is on and caps pending detections at 8', async () => {
    const { diagnostics, written } = make(true);
    diagnostics.beginDetection()('success', undefined, { ...locked, stable: false });
    diagnostics.beginDetection()('success', undefined, locked);
    expect(written.map((e) => [e.phase, e['detail'], e['reason']])).toEqual([['start', true, undefined], ['success', true, 'candidate']]);
    written.length = 0;
    const finishers = Array.from({ length: 9 }, () => diagnostics.beginDetection());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(written.filter((e) => e.phase === 'stalled')).toHaveLength(8);
    finishers.forEach((finish) => finish('success', undefined, null));
  });

  it('limits motion events to one a second', async () => {
    const { diagnostics, written, flag } = make(true);
    diagnostics.motion(3, 0.2);
    diagnostics.motion(4, 0.3);
    await vi.advanceTimersByTimeAsync(1000);
    flag.on = false;
    diagnostics.motion(5, 0.4);
    expect(written).toEqual([{ event: 'framing', phase: 'info', stage: 'motion_confirmed_research', detail: true,
      metrics: { motionDistance: 3, changedPixelRatio: 0.2 } }]);
  });

  it('reports framing changes and a loss of the receipt', () => {
    const { diagnostics, written } = make();
    diagnostics.configure('auto', false);
    written.length = 0;
    diagnostics.inspect('idle', status({ receiptDetected: true, receiptStable: true, receiptConsecutiveFrames: 5 }), locked);
    diagnostics.inspect('idle', status(), null);
    expect(written.map((e) => `${e.phase} ${e['stage']} ${e['reason'] ?? ''}`.trim())).toEqual(['success locked', 'info lost searching']);
  });

  it('warns of a gate that waits 10 s on a detected receipt, and again only after 30 s, then sees it recover', async () => {
    const { diagnostics, written } = make();
    diagnostics.configure('off', true);
    written.length = 0;
    const waiting = status({ receiptDetected: true, stableCount: 2, targetStableCount: 8 });
    diagnostics.inspect('waiting_stability', waiting, locked);
    await vi.advanceTimersByTimeAsync(10_000);
    diagnostics.inspect('waiting_stability', waiting, locked);
    await vi.advanceTimersByTimeAsync(10_000);
    diagnostics.inspect('waiting_stability', waiting, locked);
    await vi.advanceTimersByTimeAsync(20_000);
    diagnostics.inspect('waiting_stability', waiting, locked);
    diagnostics.inspect('ready', waiting, locked);
    expect(written.map((e) => `${e.event} ${e.phase} ${e['stage']} ${e['reason']}`)).toEqual([
      'auto_capture stalled waiting waiting_stability',
      'auto_capture stalled waiting waiting_stability',
      'auto_capture recovered ready waiting_stability',
    ]);
    expect(written[0]?.['metrics']).toMatchObject({ stableCount: 2, targetStableCount: 8 });
  });

  it('writes nothing after dispose', async () => {
    const { diagnostics, written } = make(true);
    const finish = diagnostics.beginDetection();
    diagnostics.dispose();
    await vi.advanceTimersByTimeAsync(20_000);
    finish('failure', 'UNKNOWN');
    diagnostics.emit({ event: 'framing', phase: 'failure' });
    expect(written).toEqual([{ event: 'framing', phase: 'start', stage: 'detect', operationId: 'framing-1', detail: true }]);
  });
});

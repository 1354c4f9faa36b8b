// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DetailedLogging } from '../../src/diagnostics/detailed_logging';
import { batch_dev_log_prefix, upload_dev_log_prefix } from '../../src/diagnostics/dev_log_prefix';
import { install_diagnostics_hooks } from '../../src/diagnostics/diagnostics_hooks';
import type { RuntimeLogEvent } from '../../src/diagnostics/runtime_log_event';
import { RuntimeLogQueue } from '../../src/diagnostics/runtime_log_queue';
import { OperationTracker } from '../../src/diagnostics/operation_tracker';
import { system_clock } from '../../src/platform/clock';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); document.body.innerHTML = ''; });

function setup(heartbeat = vi.fn(async (_visible: boolean): Promise<unknown> => ({ detailed: false }))) {
  const sent: RuntimeLogEvent[] = [];
  const detailed = new DetailedLogging();
  const queue = new RuntimeLogQueue(async (events) => { sent.push(...events); }, detailed, system_clock);
  document.body.innerHTML = '<div id="app"><button data-testid="rescan-button">掃描</button>' +
    '<button class="x open-logs">日誌</button><input type="checkbox" id="c"><details><summary>s</summary></details></div>' +
    '<button id="outside">外</button>';
  const root = document.getElementById('app')!;
  const uninstall = install_diagnostics_hooks(queue, heartbeat, root,
    { window, document, userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)' }, detailed, system_clock);
  return { sent, detailed, queue, heartbeat, root, uninstall };
}

describe('install_diagnostics_hooks', () => {
  it('beats at install and every 5 s, one call at a time, and takes the detailed flag', async () => {
    let release!: (v: unknown) => void;
    const heartbeat = vi.fn((_visible: boolean) => new Promise<unknown>((r) => { release = r; }));
    const { detailed, uninstall } = setup(heartbeat);
    expect(heartbeat).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(heartbeat).toHaveBeenCalledTimes(1); // the first is still in flight
    release({ detailed: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(detailed.enabled).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(heartbeat).toHaveBeenCalledTimes(2);
    expect(heartbeat).toHaveBeenLastCalledWith(true);
    release('not an object');
    await vi.advanceTimersByTimeAsync(0);
    expect(detailed.enabled).toBe(true);
    uninstall();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(heartbeat).toHaveBeenCalledTimes(2);
  });

  it('reports the web view version once, errors, rejections and policy violations', async () => {
    const { sent, uninstall } = setup();
    window.dispatchEvent(new Event('error'));
    const rejection = new Event('unhandledrejection') as Event & { reason: unknown };
    rejection.reason = { code: 'OCR_BUSY', message: 'x' };
    window.dispatchEvent(rejection);
    const violation = new Event('securitypolicyviolation') as Event & { violatedDirective: string };
    violation.violatedDirective = 'script-src-elem';
    document.dispatchEvent(violation);
    const odd = new Event('securitypolicyviolation') as Event & { violatedDirective: string };
    odd.violatedDirective = 'trusted-types';
    document.dispatchEvent(odd);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([
      { event: 'application', phase: 'info', stage: 'webview_605.1.15' },
      { event: 'ui_error', phase: 'failure', errorCode: 'UNKNOWN' },
      { event: 'promise_rejection', phase: 'failure', errorCode: 'OCR_BUSY' },
      { event: 'csp_violation', phase: 'failure', stage: 'script-src-elem' },
      { event: 'csp_violation', phase: 'failure', stage: 'unknown_directive' },
    ]);
    uninstall();
    window.dispatchEvent(new Event('error'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(5);
  });

  it('names interactions by test id, class or tag, inside the root only, while detailed logging is on', async () => {
    const { sent, detailed, root } = setup();
    detailed.set(true);
    (root.querySelector('[data-testid=rescan-button]') as HTMLElement).click();
    (root.querySelector('.open-logs') as HTMLElement).click();
    root.querySelector('#c')!.dispatchEvent(new Event('change', { bubbles: true }));
    root.querySelector('#c')!.dispatchEvent(new Event('toggle', { bubbles: true }));
    root.querySelector('details')!.dispatchEvent(new Event('toggle'));
    document.getElementById('outside')!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((e) => e.event === 'ui_interaction').map((e) => e.stage)).toEqual([
      'rescan-button', 'open-logs', 'input_change', 'details_toggle',
    ]);
  });
});

describe('OperationTracker', () => {
  it('records one outcome per handle with its duration and forwards to the sink', () => {
    let now = 100;
    const forwarded: unknown[] = [];
    const tracker = new OperationTracker(() => now, (event) => { forwarded.push(event); });
    const handle = tracker.start('capture', { queueDepth: 2 });
    now = 350;
    handle.finish('success');
    handle.finish('failure', { errorCode: 'DISK_FULL' });
    const events = tracker.exportEvents();
    expect(events).toEqual([
      { name: 'capture', phase: 'start', operationId: handle.operationId, queueDepth: 2 },
      { name: 'capture', phase: 'success', operationId: handle.operationId, durationMs: 250 },
    ]);
    expect(handle.operationId).toMatch(/^op-\d+$/);
    expect(forwarded).toEqual(events);
    expect(Object.isFrozen(tracker.exportEvents()[0])).toBe(false);
    expect(tracker.start('nonsense').operationId).toBe('');
  });

  it('accepts only valid own fields and ids it issued, keeps 200 and holds the sink while it is busy', async () => {
    let release!: () => void;
    const sink = vi.fn(() => new Promise<void>((r) => { release = r; }));
    const tracker = new OperationTracker(() => Number.NaN, sink);
    tracker.record({ name: 'ocr', phase: 'start', operationId: 'op-999999', durationMs: 90_000_000, queueDepth: 10_001, errorCode: 'NOPE' });
    tracker.record(Object.create({ name: 'ocr', phase: 'start' }));
    tracker.record({ name: 'ocr', phase: 'finish' });
    expect(tracker.exportEvents()).toEqual([{ name: 'ocr', phase: 'start' }]);
    const handle = tracker.start('upload');
    handle.finish('success');
    expect(tracker.exportEvents()[2]).toEqual({ name: 'upload', phase: 'success', operationId: handle.operationId });
    expect(sink).toHaveBeenCalledTimes(1);
    release();
    await Promise.resolve();
    await Promise.resolve();
    tracker.record({ name: 'preview', phase: 'start' });
    expect(sink).toHaveBeenCalledTimes(2);
    for (let i = 0; i < 250; i++) tracker.record({ name: 'preview', phase: 'start', queueDepth: i });
    const kept = tracker.exportEvents();
    expect(kept).toHaveLength(200);
    expect(kept[199]).toEqual({ name: 'preview', phase: 'start', queueDepth: 249 });
    expect(JSON.parse(tracker.exportJson())).toEqual(kept);
  });
});

describe('dev-log prefixes', () => {
  it('write the local time with milliseconds', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5, 6).getTime();
    expect(upload_dev_log_prefix(at)).toBe('03:04:05.006 [上傳] ');
    expect(batch_dev_log_prefix(at)).toBe('03:04:05.006 [批次] ');
  });
});

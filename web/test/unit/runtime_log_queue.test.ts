import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DetailedLogging } from '../../src/diagnostics/detailed_logging';
import type { LogEventInput, RuntimeLogEvent } from '../../src/diagnostics/runtime_log_event';
import { RuntimeLogQueue } from '../../src/diagnostics/runtime_log_queue';
import { system_clock } from '../../src/platform/clock';

interface TableCase { name: string; detailed?: boolean; input: LogEventInput; sent: RuntimeLogEvent | null }
const table = JSON.parse(readFileSync(new URL('../../../tests/fixtures/runtime_log_events.json', import.meta.url), 'utf8')) as {
  cases: TableCase[];
};

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

function queue_with(sink: (events: RuntimeLogEvent[]) => Promise<unknown>, detailedOn = false) {
  const detailed = new DetailedLogging();
  detailed.set(detailedOn);
  return { queue: new RuntimeLogQueue(sink, detailed, system_clock), detailed };
}

describe('cleaning, by the table shared with the native runtime_log test', () => {
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const batches: RuntimeLogEvent[][] = [];
    const { queue } = queue_with(async (events) => { batches.push(events); }, c.detailed === true);
    queue.record(c.input);
    await vi.runAllTimersAsync();
    expect(batches.flat()).toEqual(c.sent === null ? [] : [c.sent]);
  });
});

describe('batches', () => {
  it('queues 256 of 300, reports the drops and backs off up to 5 s while the sink fails', async () => {
    const batches: { at: number; events: RuntimeLogEvent[] }[] = [];
    const { queue } = queue_with(async (events) => {
      batches.push({ at: Date.now(), events });
      throw new Error('down');
    });
    const start = Date.now();
    for (let i = 0; i < 300; i++) queue.record({ event: 'ui_error', phase: 'failure', queueDepth: i });
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toHaveLength(1);
    const dropped = (b: { events: RuntimeLogEvent[] }) => b.events.at(-1);
    expect(batches[0]?.events).toHaveLength(64);
    expect(batches[0]?.events[62]?.queueDepth).toBe(62);
    expect(dropped(batches[0]!)).toEqual({ event: 'log_queue', phase: 'dropped', queueDepth: 44 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(batches.map((b) => b.at - start)).toEqual([0, 1000, 3000, 6000, 10000]);
    expect(batches.slice(1).map((b) => dropped(b)?.queueDepth)).toEqual([64, 64, 64, 64]);
    expect(batches[4]?.events).toHaveLength(5); // 256 - 4 × 63 = 4 left, plus the drop report
    expect(queue.pendingCount).toBe(0);
  });

  it('sends one batch at a time, at once again after a success', async () => {
    let inFlight = 0;
    let most = 0;
    const sizes: number[] = [];
    const { queue } = queue_with(async (events) => {
      inFlight++;
      most = Math.max(most, inFlight);
      sizes.push(events.length);
      await new Promise((r) => setTimeout(r, 10));
      inFlight--;
    });
    for (let i = 0; i < 130; i++) queue.record({ event: 'ui_error', phase: 'failure' });
    await vi.advanceTimersByTimeAsync(100);
    expect(sizes).toEqual([64, 64, 2]);
    expect(most).toBe(1);
  });

  it('does nothing without a sink and stops at dispose', async () => {
    const detailed = new DetailedLogging();
    const silent = new RuntimeLogQueue(null, detailed, system_clock);
    silent.record({ event: 'ui_error', phase: 'failure' });
    expect(silent.pendingCount).toBe(0);
    const sink = vi.fn(async () => { throw new Error('down'); });
    const { queue } = queue_with(sink);
    queue.record({ event: 'ui_error', phase: 'failure' });
    queue.record({ event: 'ui_error', phase: 'failure' });
    await vi.advanceTimersByTimeAsync(0);
    queue.record({ event: 'ui_error', phase: 'failure' });
    queue.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sink).toHaveBeenCalledTimes(1);
    queue.record({ event: 'ui_error', phase: 'failure' });
    expect(queue.pendingCount).toBe(0);
  });

  it('turns operation records into events, a slow preview included', async () => {
    const batches: RuntimeLogEvent[][] = [];
    const { queue } = queue_with(async (events) => { batches.push(events); }, true);
    queue.diagnostic({ name: 'preview', phase: 'success', operationId: 'op-1', durationMs: 600 });
    queue.diagnostic({ name: 'capture', phase: 'failure', operationId: 'op-2', errorCode: 'DISK_FULL', queueDepth: 1 });
    queue.diagnostic({ name: 'ocr', phase: 'start', operationId: 'op-3' });
    queue.diagnostic({ name: 'recovery', phase: 'start' });
    await vi.runAllTimersAsync();
    expect(batches.flat()).toEqual([
      { event: 'preview', phase: 'slow', operationId: 'op-1', durationMs: 600 },
      { event: 'capture', phase: 'failure', operationId: 'op-2', errorCode: 'DISK_FULL', queueDepth: 1 },
      { event: 'ocr', phase: 'start', operationId: 'op-3' },
      { event: 'recovery', phase: 'start', detail: true },
    ]);
  });
});

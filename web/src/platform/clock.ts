// Time as the rest of the interface sees it: epoch time, a monotonic clock and timers. Only
// this module reads the platform's clock; components take a Clock so tests can drive time.

export type TimerHandle = ReturnType<typeof globalThis.setTimeout>;

export interface Clock {
  /** Epoch milliseconds. */
  now(): number;
  /** Monotonic milliseconds, for durations. */
  monotonic(): number;
  setTimeout(callback: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle | null | undefined): void;
  setInterval(callback: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle | null | undefined): void;
}

// Reads the globals at each call, so fake timers installed after construction still apply.
export const system_clock: Clock = {
  now: () => Date.now(),
  monotonic: () => globalThis.performance.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => {
    if (handle !== null && handle !== undefined) globalThis.clearTimeout(handle);
  },
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => {
    if (handle !== null && handle !== undefined) globalThis.clearInterval(handle);
  },
};

export function queue_microtask(callback: () => void): void {
  globalThis.queueMicrotask(callback);
}

export type YieldToEventLoop = () => Promise<void>;

/** Long loops yield through a zero-delay timer between slices, so the interface stays responsive. */
export function zero_delay_yield(clock: Pick<Clock, 'setTimeout'>): YieldToEventLoop {
  return () => new Promise<void>((resolve) => {
    clock.setTimeout(resolve, 0);
  });
}

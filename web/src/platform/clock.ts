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

/** How long a loop over many items may run before it lets the page paint and answer input. */
export const YIELD_SLICE_MS = 50;

/**
 * The page's yield for long loops, which offer one every so many items: a zero-delay timer once
 * a slice of work has run since the last one, else nothing. A timer turn may wait tens of
 * milliseconds for a paint in WebKitGTK, so taking every offer cost seconds over a folder of
 * 10,000 receipts.
 */
export function sliced_yield(clock: Pick<Clock, 'setTimeout' | 'monotonic'>, sliceMs = YIELD_SLICE_MS): YieldToEventLoop {
  let sliceStarted = clock.monotonic();
  return () => {
    if (clock.monotonic() - sliceStarted < sliceMs) return Promise.resolve();
    return new Promise<void>((resolve) => {
      clock.setTimeout(() => {
        sliceStarted = clock.monotonic();
        resolve();
      }, 0);
    });
  };
}

/** Long loops yield through a zero-delay timer between slices, so the interface stays responsive. */
export function zero_delay_yield(clock: Pick<Clock, 'setTimeout'>): YieldToEventLoop {
  return () => new Promise<void>((resolve) => {
    clock.setTimeout(resolve, 0);
  });
}

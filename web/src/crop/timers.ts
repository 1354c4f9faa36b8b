// The cropper's only view of time: one-shot timers, injected so tests drive them.

export interface OneShotTimers {
  set(callback: () => void, delayMs: number): unknown;
  clear(handle: unknown): void;
}

/** A zero-delay timer between slices keeps the interface responsive during a long warp. */
export function yield_with(timers: OneShotTimers): () => Promise<void> {
  return () =>
    new Promise<void>((resolve) => {
      timers.set(resolve, 0);
    });
}

// One-shot timers over the global timer functions, which Vitest's fake timers replace.
import type { OneShotTimers } from "../../src/crop/timers";

export const test_timers: OneShotTimers = {
  set: (callback, delayMs) => setTimeout(callback, delayMs),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The page's yield for long loops: a timer turn once a slice of work has run, nothing before.
import { describe, expect, it } from 'vitest';
import { sliced_yield, YIELD_SLICE_MS, type TimerHandle } from '../../src/platform/clock';

function manual_clock() {
  const timers: (() => void)[] = [];
  const clock = {
    now: 0,
    monotonic: () => clock.now,
    setTimeout: (callback: () => void): TimerHandle => {
      timers.push(callback);
      return timers.length as unknown as TimerHandle;
    },
  };
  return { clock, timers };
}

async function settled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => { done = true; });
  await Promise.resolve();
  await Promise.resolve();
  return done;
}

describe('a yield offered by a long loop', () => {
  it.each([
    ['within the slice: no timer, the loop goes on at once', YIELD_SLICE_MS - 1, 0, true],
    ['once the slice has run: one timer turn', YIELD_SLICE_MS, 1, false],
  ])('%s', async (_name, elapsed, timerCount, immediate) => {
    const { clock, timers } = manual_clock();
    const offer = sliced_yield(clock);
    clock.now += elapsed;
    expect(await settled(offer())).toBe(immediate);
    expect(timers).toHaveLength(timerCount);
  });

  it('starts the next slice when the timer turn ends', async () => {
    const { clock, timers } = manual_clock();
    const offer = sliced_yield(clock, 10);
    clock.now = 15;
    const waiting = offer();
    clock.now = 20;
    timers.shift()!();
    expect(await settled(waiting)).toBe(true);
    clock.now = 29;
    expect(await settled(offer())).toBe(true);
    clock.now = 30;
    void offer();
    expect(timers).toHaveLength(1);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { DetectionFrameScheduler } from '../../../src/views/detection_frame';
import { mirror_normalized_rect, resize_normalized_rect } from '../../../src/views/receipt_overlay_geometry';

const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe('resize_normalized_rect', () => {
  it.each([
    ['se grows right and down', rect(0.1, 0.2, 0.4, 0.4), 'se', 0.1, 0.1, undefined, rect(0.1, 0.2, 0.5, 0.5)],
    ['nw moves the left and top edges', rect(0.1, 0.2, 0.4, 0.4), 'nw', 0.05, -0.1, undefined, rect(0.15, 0.1, 0.35, 0.5)],
    ['e stops at the frame', rect(0.5, 0.5, 0.3, 0.3), 'e', 0.9, 0, undefined, rect(0.5, 0.5, 0.5, 0.3)],
    ['w keeps the minimum width', rect(0.2, 0.2, 0.3, 0.3), 'w', 0.9, 0, undefined, rect(0.46, 0.2, 0.04, 0.3)],
    ['n stops at the top', rect(0.2, 0.2, 0.3, 0.3), 'n', 0, -1, undefined, rect(0.2, 0, 0.3, 0.5)],
    ['s keeps the given minimum', rect(0.2, 0.2, 0.3, 0.3), 's', 0, -1, 0.1, rect(0.2, 0.2, 0.3, 0.1)],
    ['minimum clamped to 0.5', rect(0.1, 0.1, 0.8, 0.8), 'e', -1, 0, 0.9, rect(0.1, 0.1, 0.5, 0.8)],
    ['minimum clamped to 0.01', rect(0.1, 0.1, 0.8, 0.8), 'e', -1, 0, 0.001, rect(0.1, 0.1, 0.01, 0.8)],
    ['a rectangle outside the frame is clamped first', rect(-0.2, 0.5, 0.5, 0.9), 'se', 0, 0, undefined, rect(0, 0.5, 0.3, 0.5)],
    ['rounded to six decimals', rect(0.1, 0.1, 0.2, 0.2), 'e', 1 / 3, 0, undefined, rect(0.1, 0.1, 0.533333, 0.2)],
  ])('%s', (_name, input, handle, dx, dy, min, expected) => {
    expect(resize_normalized_rect(input, handle, dx, dy, min)).toEqual(expected);
  });

  it('mirrors only when asked', () => {
    expect(mirror_normalized_rect(rect(0.1, 0.2, 0.3, 0.4), true)).toEqual(rect(0.6, 0.2, 0.3, 0.4));
    expect(mirror_normalized_rect(rect(0.1, 0.2, 0.3, 0.4), false)).toEqual(rect(0.1, 0.2, 0.3, 0.4));
  });
});

describe('DetectionFrameScheduler', () => {
  function frames() {
    const queued = new Map<number, () => void>();
    let next = 0;
    return {
      request: (callback: () => void) => { next += 1; queued.set(next, callback); return next; },
      cancel: (handle: number) => { queued.delete(handle); },
      run: () => { const due = [...queued.values()]; queued.clear(); for (const callback of due) callback(); },
      get size() { return queued.size; },
    };
  }

  it('draws once per animation frame however many changes arrive', () => {
    const clock = frames();
    const draw = vi.fn();
    const scheduler = new DetectionFrameScheduler({ request: clock.request, cancel: (handle) => clock.cancel(handle as number) }, draw);
    for (let i = 0; i < 30; i += 1) scheduler.request();
    expect([clock.size, draw.mock.calls.length]).toEqual([1, 0]);
    clock.run();
    expect(draw).toHaveBeenCalledTimes(1);
    scheduler.request();
    clock.run();
    clock.run();
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it('a cancelled frame draws nothing and the next change asks for a new one', () => {
    const clock = frames();
    const draw = vi.fn();
    const scheduler = new DetectionFrameScheduler({ request: clock.request, cancel: () => {} }, draw);
    scheduler.request();
    scheduler.cancel();
    clock.run();
    expect(draw).not.toHaveBeenCalled();
    scheduler.request();
    clock.run();
    expect(draw).toHaveBeenCalledTimes(1);
  });
});

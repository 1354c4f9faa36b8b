// A class that marks a moment (the capture flash, a count that just changed) is put on an
// element for a fixed time; a new moment restarts its transition from the start.
import type { Clock, TimerHandle } from '../platform/clock';

export class ClassPulse {
  private timer: TimerHandle | null = null;

  constructor(
    private readonly element: HTMLElement,
    private readonly className: string,
    private readonly durationMs: number,
    private readonly clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>,
  ) {}

  play(): void {
    this.element.classList.remove(this.className);
    void this.element.offsetWidth; // a layout read between removal and addition restarts the transition
    this.element.classList.add(this.className);
    this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.element.classList.remove(this.className);
    }, this.durationMs);
  }

  /** Stops a pending removal; the element is going away. */
  dispose(): void {
    this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}

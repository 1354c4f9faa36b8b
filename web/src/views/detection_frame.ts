// Detection changes arrive with every sampled frame; drawing them is coalesced to one draw per
// animation frame, with the state read when the frame comes.
import type { AnimationFrames } from '../camera/fresh_frame';

export class DetectionFrameScheduler {
  private pending: unknown = null;
  private generation = 0;

  constructor(private readonly frames: AnimationFrames, private readonly draw: () => void) {}

  request(): void {
    if (this.pending !== null) return;
    const generation = this.generation;
    this.pending = this.frames.request(() => {
      this.pending = null;
      if (generation === this.generation) this.draw();
    });
  }

  /** Drops a pending frame, e.g. when a full redraw already drew the detection. */
  cancel(): void {
    this.generation += 1;
    if (this.pending !== null) this.frames.cancel(this.pending);
    this.pending = null;
  }
}

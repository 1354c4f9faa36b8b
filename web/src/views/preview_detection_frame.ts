// Detection changes arrive with every sampled frame; drawing them is coalesced to one draw per
// animation frame, with the state read when the frame comes.

export type RequestFrame = (callback: () => void) => number;
export type CancelFrame = (handle: number) => void;

export class DetectionFrameScheduler {
  private pending: number | null = null;
  private generation = 0;

  constructor(private readonly requestFrame: RequestFrame, private readonly cancelFrame: CancelFrame,
    private readonly draw: () => void) {}

  request(): void {
    if (this.pending !== null) return;
    const generation = this.generation;
    this.pending = this.requestFrame(() => {
      this.pending = null;
      if (generation === this.generation) this.draw();
    });
  }

  /** Drops a pending frame, e.g. when a full redraw already drew the detection. */
  cancel(): void {
    this.generation += 1;
    if (this.pending !== null) this.cancelFrame(this.pending);
    this.pending = null;
  }
}

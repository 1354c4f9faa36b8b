// Remembers whether the camera still shows the scene of the last saved capture, so that a re-cut
// of that receipt only ever takes a new still of the same receipt.
export class CaptureScene {
  private capturedGeneration: number | null = null;

  /** A capture was saved while sampling ran at this generation. */
  markCaptured(samplingGeneration: number): void {
    this.capturedGeneration = samplingGeneration;
  }

  /** Confirmed motion: whatever the camera shows now may be another receipt. */
  markMotion(): void {
    this.capturedGeneration = null;
  }

  isUnchanged(samplingGeneration: number): boolean {
    return this.capturedGeneration !== null && this.capturedGeneration === samplingGeneration;
  }
}

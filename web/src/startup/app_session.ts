// What the parts of one application share and what changes while it runs: whether shutdown has
// begun, and the OCR engines the runtime offers ("none" alone until the runtime has answered).
export class AppSession {
  private stopped = false;
  private providers: readonly string[] = ['none'];

  readonly isStopped = (): boolean => this.stopped;

  stop(): void {
    this.stopped = true;
  }

  ocrProviders(): readonly string[] {
    return this.providers;
  }

  adoptOcrProviders(providers: readonly string[]): void {
    this.providers = [...providers];
  }
}

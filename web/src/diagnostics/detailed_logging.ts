// The page-wide detailed-logging flag: false at load, replaced by each heartbeat answer.
export class DetailedLogging {
  private on = false;

  get enabled(): boolean {
    return this.on;
  }

  set(value: boolean): void {
    this.on = value;
  }
}

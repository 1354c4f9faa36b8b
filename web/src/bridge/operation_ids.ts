// Diagnostic operation ids of command calls: "ipc-" + page stamp + "-" + counter. The stamp
// differs between page loads, the counter between calls of one page.

export function make_page_stamp(epochMs: number, random: number): string {
  const fraction = random.toString(36).split('.')[1] ?? '';
  return `${Math.floor(epochMs).toString(36)}-${fraction.slice(0, 5)}`;
}

export class OperationIdSource {
  private counter = 0;

  constructor(private readonly stamp: string) {}

  next(): string {
    this.counter += 1;
    return `ipc-${this.stamp}-${this.counter}`;
  }
}

// A cycle in the wiring, made explicit: a part built early calls a part that can only be built
// after it through a named port, and the composition root connects the later part as soon as it
// exists. Nothing calls through a port while the application is being built, so a call before
// the connection is a fault in the wiring, not a state to handle.
export class ForwardPort<T extends object> {
  private target: T | null = null;

  constructor(private readonly name: string) {}

  connect(target: T): void {
    if (this.target !== null) throw new Error(`${this.name}: connected twice`);
    this.target = target;
  }

  get(): T {
    if (this.target === null) throw new Error(`${this.name}: called before it was connected`);
    return this.target;
  }
}

// Start and finish records of the interface's own long operations, kept in a ring of 200 and
// passed to a sink one at a time.
import { is_known_error_code, own_data, type ErrorCode } from '../bridge/app_error';

export const OperationNames = ['capture', 'metadata_commit', 'ocr', 'upload', 'recovery', 'preview'] as const;
export type OperationName = (typeof OperationNames)[number];
export type OperationPhase = 'start' | 'success' | 'failure';

export interface OperationEvent {
  readonly name: OperationName;
  readonly phase: OperationPhase;
  readonly operationId?: string;
  readonly durationMs?: number;
  readonly queueDepth?: number;
  readonly errorCode?: ErrorCode;
}

export interface OperationHandle {
  readonly operationId: string;
  finish(phase: 'success' | 'failure', extra?: { queueDepth?: number; errorCode?: string }): void;
}

export type OperationSink = (event: OperationEvent) => unknown;

const RING_SIZE = 200;
const MAX_DURATION_MS = 86_400_000;
const names: ReadonlySet<unknown> = new Set(OperationNames);
const phases: ReadonlySet<unknown> = new Set(['start', 'success', 'failure']);

// One counter for the whole page, so ids of different trackers never collide.
let lastOperationNumber = 0;

const validReading = (value: number) => Number.isFinite(value) && value >= 0;

export class OperationTracker {
  private readonly ring: (OperationEvent | undefined)[] = new Array<OperationEvent | undefined>(RING_SIZE);
  private nextIndex = 0;
  private count = 0;
  private readonly issued = new Set<string>();
  private sinkBusy = false;

  constructor(
    private readonly clock: () => number,
    private sink: OperationSink | null = null,
  ) {}

  setSink(sink: OperationSink | null): void {
    this.sink = sink;
  }

  start(name: string, options: { queueDepth?: number } = {}): OperationHandle {
    if (!names.has(name)) return { operationId: '', finish: () => {} };
    lastOperationNumber += 1;
    const operationId = `op-${lastOperationNumber}`;
    this.remember(operationId);
    const startedAt = this.clock();
    this.record({ name, phase: 'start', operationId, queueDepth: options.queueDepth });
    let finished = false;
    return {
      operationId,
      finish: (phase, extra = {}) => {
        if (finished || (phase !== 'success' && phase !== 'failure')) return;
        finished = true;
        const endedAt = this.clock();
        const durationMs = validReading(startedAt) && validReading(endedAt) ? endedAt - startedAt : undefined;
        this.record({ name, phase, operationId, durationMs, ...extra });
      },
    };
  }

  record(input: unknown): void {
    const name = own_data(input, 'name');
    const phase = own_data(input, 'phase');
    if (!names.has(name) || !phases.has(phase)) return;
    const event: { -readonly [K in keyof OperationEvent]: OperationEvent[K] } = {
      name: name as OperationName,
      phase: phase as OperationPhase,
    };
    const operationId = own_data(input, 'operationId');
    if (typeof operationId === 'string' && this.issued.has(operationId)) event.operationId = operationId;
    const durationMs = own_data(input, 'durationMs');
    if (typeof durationMs === 'number' && Number.isFinite(durationMs) && durationMs >= 0 &&
        durationMs <= MAX_DURATION_MS) {
      event.durationMs = durationMs;
    }
    const queueDepth = own_data(input, 'queueDepth');
    if (Number.isInteger(queueDepth) && (queueDepth as number) >= 0 && (queueDepth as number) <= 10_000) {
      event.queueDepth = queueDepth as number;
    }
    const errorCode = own_data(input, 'errorCode');
    if (is_known_error_code(errorCode)) event.errorCode = errorCode;
    const stored = Object.freeze(event);
    this.ring[this.nextIndex] = stored;
    this.nextIndex = (this.nextIndex + 1) % RING_SIZE;
    this.count = Math.min(this.count + 1, RING_SIZE);
    this.pass_on(stored);
  }

  exportEvents(): OperationEvent[] {
    const out: OperationEvent[] = [];
    const first = (this.nextIndex - this.count + RING_SIZE) % RING_SIZE;
    for (let i = 0; i < this.count; i++) {
      const event = this.ring[(first + i) % RING_SIZE];
      if (event) out.push({ ...event });
    }
    return out;
  }

  exportJson(): string {
    return JSON.stringify(this.exportEvents());
  }

  private remember(operationId: string): void {
    this.issued.add(operationId);
    if (this.issued.size > RING_SIZE) {
      const oldest = this.issued.values().next().value;
      if (oldest !== undefined) this.issued.delete(oldest);
    }
  }

  private pass_on(event: OperationEvent): void {
    if (!this.sink || this.sinkBusy) return;
    try {
      const result = this.sink({ ...event });
      if (result instanceof Promise) {
        this.sinkBusy = true;
        result.then(
          () => { this.sinkBusy = false; },
          () => { this.sinkBusy = false; },
        );
      }
    } catch {
      // a failing sink never reaches the operation
    }
  }
}

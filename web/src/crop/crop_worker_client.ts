// Runs perspective transforms in the crop worker while it behaves, and on the interface
// thread (sliced, cancellable) once it has failed in any way: a hung, crashed, slow or
// wrongly answering worker costs one time limit and is never tried again.
import { CropMessage, crop_error } from "./crop_errors";
import { plan_perspective } from "./geometry";
import type { Clock, TimerHandle } from "../platform/clock";
import { zero_delay_yield } from "../platform/clock";
import { warp_perspective_sliced, type PerspectiveRequest, type PerspectiveResult } from "./warp";
import { CROP_WORKER_PROTOCOL_VERSION, type CropWorkerTransform } from "./worker_protocol";

/** The part of a module worker that the client uses. */
export interface CropWorkerPort {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessageerror: ((event: unknown) => void) | null;
}

export type CropWorkerDiagnostic = "worker_start" | "cooperative_fallback";

export interface CropWorkerClientOptions {
  createWorker: () => CropWorkerPort;
  clock: Clock;
  startupTimeoutMs?: number;
  workTimeoutMs?: number;
  onDiagnostic?: (diagnostic: CropWorkerDiagnostic) => void;
}

interface PendingTransform {
  requestId: number;
  generation: number;
  width: number;
  height: number;
  resolve: (result: PerspectiveResult) => void;
  reject: (error: Error) => void;
  timer: TimerHandle;
}

interface Startup {
  promise: Promise<void>;
  resolve: () => void;
  reject: (error: Error) => void;
  timer: TimerHandle | null;
  settled: boolean;
}

export class CropWorkerClient {
  private worker: CropWorkerPort | null = null;
  private startup: Startup | null = null;
  private pending: PendingTransform | null = null;
  private sequence = 0;
  private generation = 1;
  private unavailable = false;
  private disposed = false;
  private transforming = false;
  private readonly startupTimeoutMs: number;
  private readonly workTimeoutMs: number;
  private readonly yieldToEventLoop: () => Promise<void>;

  constructor(private readonly options: CropWorkerClientOptions) {
    this.startupTimeoutMs = options.startupTimeoutMs ?? 2000;
    this.workTimeoutMs = options.workTimeoutMs ?? 30000;
    this.yieldToEventLoop = zero_delay_yield(options.clock);
  }

  async transform(request: PerspectiveRequest): Promise<PerspectiveResult> {
    if (this.disposed) throw crop_error(CropMessage.cancelled);
    if (this.transforming) throw crop_error(CropMessage.workerBusy);
    this.transforming = true;
    try {
      return await this.run(request);
    } finally {
      this.transforming = false;
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation += 1;
    this.fail(crop_error(CropMessage.cancelled));
  }

  private async run(request: PerspectiveRequest): Promise<PerspectiveResult> {
    const generation = this.generation;
    const plan = plan_perspective(request.width, request.height, request.corners);
    if (request.pixels.length !== request.width * request.height * 4) throw crop_error(CropMessage.invalidPixels);

    if (!this.unavailable) {
      try {
        return await this.run_in_worker(request, generation, plan.width, plan.height);
      } catch {
        if (this.disposed || this.generation !== generation) throw crop_error(CropMessage.cancelled);
        this.fail(crop_error(CropMessage.workerUnavailable));
      }
    }
    if (this.disposed) throw crop_error(CropMessage.cancelled);
    this.report("cooperative_fallback");
    return warp_perspective_sliced(
      request,
      () => !this.disposed && this.generation === generation,
      this.yieldToEventLoop,
    );
  }

  private async run_in_worker(
    request: PerspectiveRequest,
    generation: number,
    width: number,
    height: number,
  ): Promise<PerspectiveResult> {
    await this.start();
    if (this.disposed || this.generation !== generation) throw crop_error(CropMessage.cancelled);
    if (this.pending !== null) throw crop_error(CropMessage.workerBusy);
    const worker = this.worker;
    if (worker === null) throw crop_error(CropMessage.workerUnavailable);
    if (this.sequence >= Number.MAX_SAFE_INTEGER) throw crop_error(CropMessage.workerUnavailable);
    this.sequence += 1;
    const requestId = this.sequence;
    const pixels = new Uint8Array(request.pixels);
    const message: CropWorkerTransform = {
      type: "transform",
      requestId,
      generation,
      width: request.width,
      height: request.height,
      pixels: pixels.buffer,
      corners: request.corners.map((c) => ({ x: c.x, y: c.y })),
    };
    const result = new Promise<PerspectiveResult>((resolve, reject) => {
      this.pending = {
        requestId,
        generation,
        width,
        height,
        resolve,
        reject,
        timer: this.options.clock.setTimeout(
          () => this.fail(crop_error(CropMessage.workerUnavailable)),
          this.workTimeoutMs,
        ),
      };
    });
    worker.postMessage(message, [pixels.buffer]);
    return await result;
  }

  private start(): Promise<void> {
    if (this.startup !== null) return this.startup.promise;
    let resolve!: () => void;
    let reject!: (error: Error) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const startup: Startup = { promise, resolve, reject, timer: null, settled: false };
    this.startup = startup;
    startup.timer = this.options.clock.setTimeout(
      () => this.fail(crop_error(CropMessage.workerUnavailable)),
      this.startupTimeoutMs,
    );
    this.report("worker_start");
    try {
      const worker = this.options.createWorker();
      this.worker = worker;
      worker.onmessage = (event) => this.on_message(event.data);
      worker.onerror = () => this.fail(crop_error(CropMessage.workerUnavailable));
      worker.onmessageerror = () => this.fail(crop_error(CropMessage.workerUnavailable));
    } catch {
      this.fail(crop_error(CropMessage.workerUnavailable));
    }
    return promise;
  }

  private on_message(data: unknown): void {
    if (this.disposed || this.unavailable || data === null || typeof data !== "object") return;
    const message = data as Record<string, unknown>;
    const startup = this.startup;
    if (message["type"] === "ready") {
      if (message["protocolVersion"] === CROP_WORKER_PROTOCOL_VERSION && startup !== null && !startup.settled) {
        startup.settled = true;
        this.options.clock.clearTimeout(startup.timer);
        startup.resolve();
      }
      return;
    }
    const pending = this.pending;
    if (pending === null || message["requestId"] !== pending.requestId || message["generation"] !== pending.generation) {
      return;
    }
    const pixels = message["pixels"];
    const valid =
      message["type"] === "result" &&
      message["width"] === pending.width &&
      message["height"] === pending.height &&
      pixels instanceof ArrayBuffer &&
      pixels.byteLength === pending.width * pending.height * 4;
    if (!valid) {
      this.fail(crop_error(CropMessage.workerUnavailable));
      return;
    }
    this.options.clock.clearTimeout(pending.timer);
    this.pending = null;
    pending.resolve({ width: pending.width, height: pending.height, pixels: new Uint8ClampedArray(pixels) });
  }

  private fail(error: Error): void {
    this.unavailable = true;
    const startup = this.startup;
    if (startup !== null && !startup.settled) {
      startup.settled = true;
      this.options.clock.clearTimeout(startup.timer);
      startup.reject(error);
    }
    const pending = this.pending;
    if (pending !== null) {
      this.pending = null;
      this.options.clock.clearTimeout(pending.timer);
      pending.reject(error);
    }
    const worker = this.worker;
    if (worker !== null) {
      this.worker = null;
      worker.onmessage = null;
      worker.onerror = null;
      worker.onmessageerror = null;
      worker.terminate();
    }
  }

  private report(diagnostic: CropWorkerDiagnostic): void {
    try {
      this.options.onDiagnostic?.(diagnostic);
    } catch {
      // A failing diagnostic sink must not change how the crop goes.
    }
  }
}

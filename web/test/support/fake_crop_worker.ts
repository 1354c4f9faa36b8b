// A crop worker in memory: it can answer as the real script does (through the same
// handler), or be told to hang, crash, answer wrongly or announce another protocol.
import type { CropWorkerPort } from "../../src/crop/crop_worker_client";
import { handle_crop_worker_message } from "../../src/crop/crop_worker_handler";

export type FakeWorkerBehaviour = "real" | "silent" | "wrong-protocol" | "hang" | "wrong-size" | "throw-on-create" | "error-event";

export class FakeCropWorker implements CropWorkerPort {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessageerror: ((event: unknown) => void) | null = null;
  terminated = false;
  readonly posted: unknown[] = [];

  constructor(private readonly behaviour: FakeWorkerBehaviour) {
    queueMicrotask(() => {
      if (behaviour === "silent") return;
      this.send({ type: "ready", protocolVersion: behaviour === "wrong-protocol" ? 2 : 1 });
    });
  }

  postMessage(message: unknown): void {
    this.posted.push(message);
    if (this.behaviour === "hang") return;
    if (this.behaviour === "error-event") {
      queueMicrotask(() => this.onerror?.({}));
      return;
    }
    const reply = handle_crop_worker_message(message);
    if (reply === null) return;
    if (this.behaviour === "wrong-size" && reply.type === "result") reply.width += 1;
    queueMicrotask(() => this.send(reply));
  }

  terminate(): void {
    this.terminated = true;
  }

  send(data: unknown): void {
    if (!this.terminated) this.onmessage?.({ data } as MessageEvent);
  }
}

export function fake_worker_factory(behaviour: FakeWorkerBehaviour) {
  const workers: FakeCropWorker[] = [];
  const create = (): CropWorkerPort => {
    if (behaviour === "throw-on-create") throw new Error("no worker here");
    const worker = new FakeCropWorker(behaviour);
    workers.push(worker);
    return worker;
  };
  return { workers, create };
}

// One crop at a time, at most one waiting, a third refused: crops hold full-resolution
// pixels, so they must never pile up. Owns the worker client and disposes it once.
import type { Geometry } from "../detect/types";
import { copy_geometry } from "../detect/types";
import { CanvasReceiptCropper, type CanvasReceiptCropperOptions } from "./canvas_receipt_cropper";
import { CropMessage, crop_error } from "./crop_errors";
import type { CropResult, EncodedFrame, FrameCropper } from "./crop_types";
import { CropWorkerClient, type CropWorkerDiagnostic, type CropWorkerPort } from "./crop_worker_client";
import type { Clock } from "../platform/clock";

export interface SerialReceiptCropperOptions
  extends Omit<CanvasReceiptCropperOptions, "checkCurrent" | "transformPerspective"> {
  clock: Clock;
  useWorker?: boolean;
  createWorker?: () => CropWorkerPort;
  workerStartupTimeoutMs?: number;
  workerTimeoutMs?: number;
  onWorkerDiagnostic?: (diagnostic: CropWorkerDiagnostic) => void;
}

type CropKind = "crop" | "cropPerspective";

interface CropJob {
  kind: CropKind;
  frame: EncodedFrame;
  geometry: Geometry;
  mimeType: string | undefined;
  resolve: (result: CropResult) => void;
  reject: (error: unknown) => void;
}

export class SerialReceiptCropper implements FrameCropper {
  private readonly canvas: CanvasReceiptCropper;
  private readonly workerClient: CropWorkerClient | null;
  private running: Promise<void> | null = null;
  private waiting: CropJob | null = null;
  private disposed = false;
  private disposal: Promise<void> | null = null;

  constructor(options: SerialReceiptCropperOptions) {
    const useWorker = options.useWorker === true && options.createWorker !== undefined;
    this.workerClient = useWorker
      ? new CropWorkerClient({
          createWorker: options.createWorker!,
          clock: options.clock,
          ...(options.workerStartupTimeoutMs !== undefined ? { startupTimeoutMs: options.workerStartupTimeoutMs } : {}),
          ...(options.workerTimeoutMs !== undefined ? { workTimeoutMs: options.workerTimeoutMs } : {}),
          ...(options.onWorkerDiagnostic !== undefined ? { onDiagnostic: options.onWorkerDiagnostic } : {}),
        })
      : null;
    const client = this.workerClient;
    this.canvas = new CanvasReceiptCropper({
      ...options,
      checkCurrent: () => {
        if (this.disposed) throw crop_error(CropMessage.cancelled);
      },
      ...(client !== null ? { transformPerspective: (request) => client.transform(request) } : {}),
    });
  }

  crop(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult> {
    return this.submit("crop", frame, geometry, mimeType);
  }

  cropPerspective(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult> {
    return this.submit("cropPerspective", frame, geometry, mimeType);
  }

  dispose(): Promise<void> {
    if (this.disposal !== null) return this.disposal;
    this.disposed = true;
    const waiting = this.waiting;
    this.waiting = null;
    waiting?.reject(crop_error(CropMessage.cancelled));
    this.workerClient?.dispose();
    this.disposal = this.running ?? Promise.resolve();
    return this.disposal;
  }

  private submit(kind: CropKind, frame: EncodedFrame, geometry: Geometry, mimeType: string | undefined): Promise<CropResult> {
    if (this.disposed) return Promise.reject(crop_error(CropMessage.cancelled));
    if (this.running !== null && this.waiting !== null) return Promise.reject(crop_error(CropMessage.busy));
    return new Promise<CropResult>((resolve, reject) => {
      const job: CropJob = {
        kind,
        frame: { ...frame, bytes: frame.bytes.slice() },
        geometry: copy_geometry(geometry),
        mimeType,
        resolve,
        reject,
      };
      if (this.running !== null) this.waiting = job;
      else this.start(job);
    });
  }

  private start(job: CropJob): void {
    const run = this.run(job);
    this.running = run;
    void run.then(() => {
      if (this.running === run) this.running = null;
      const next = this.waiting;
      this.waiting = null;
      if (next === null) return;
      if (this.disposed) next.reject(crop_error(CropMessage.cancelled));
      else this.start(next);
    });
  }

  private async run(job: CropJob): Promise<void> {
    try {
      if (this.disposed) throw crop_error(CropMessage.cancelled);
      const result =
        job.mimeType === undefined
          ? await this.canvas[job.kind](job.frame, job.geometry)
          : await this.canvas[job.kind](job.frame, job.geometry, job.mimeType);
      job.resolve(result);
    } catch (error) {
      job.reject(error);
    }
  }
}

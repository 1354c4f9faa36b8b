// Messages between the page and the crop worker. Replies are matched by requestId and
// generation, so a late reply to an older request can never be taken for a newer one.
import type { Point } from "../detect/types";

export const CROP_WORKER_PROTOCOL_VERSION = 1;

export interface CropWorkerReady {
  type: "ready";
  protocolVersion: number;
}

export interface CropWorkerTransform {
  type: "transform";
  requestId: number;
  generation: number;
  width: number;
  height: number;
  pixels: ArrayBuffer;
  corners: Point[];
}

export interface CropWorkerResult {
  type: "result";
  requestId: number;
  generation: number;
  width: number;
  height: number;
  pixels: ArrayBuffer;
}

export interface CropWorkerFailure {
  type: "error";
  requestId: number;
  generation: number;
  code: "CROP_FAILED";
}

export type CropWorkerReply = CropWorkerResult | CropWorkerFailure;

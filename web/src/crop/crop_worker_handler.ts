// What the crop worker does with one message, apart from its global scope so that it is
// testable: transforms are answered, anything else is ignored.
import { warp_perspective } from "./warp";
import { CropMessage, crop_error } from "./crop_errors";
import type { CropWorkerReply } from "./worker_protocol";

function is_request_number(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 1;
}

/** The reply to post (with the result's buffer to transfer), or null to ignore the message. */
export function handle_crop_worker_message(data: unknown): CropWorkerReply | null {
  if (data === null || typeof data !== "object") return null;
  const message = data as Record<string, unknown>;
  if (message["type"] !== "transform") return null;
  const requestId = message["requestId"];
  const generation = message["generation"];
  if (!is_request_number(requestId) || !is_request_number(generation)) return null;
  try {
    const pixels = message["pixels"];
    if (!(pixels instanceof ArrayBuffer)) throw crop_error(CropMessage.invalidPixels);
    const result = warp_perspective({
      width: message["width"] as number,
      height: message["height"] as number,
      pixels: new Uint8Array(pixels),
      corners: message["corners"] as { x: number; y: number }[],
    });
    return {
      type: "result",
      requestId,
      generation,
      width: result.width,
      height: result.height,
      pixels: result.pixels.buffer as ArrayBuffer,
    };
  } catch {
    return { type: "error", requestId, generation, code: "CROP_FAILED" };
  }
}

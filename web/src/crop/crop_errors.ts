// The cropper fails with plain errors carrying these texts; callers turn them into
// UNKNOWN app errors with the same message, so the texts are the contract.

export const CropMessage = {
  invalidGeometry: "Invalid receipt geometry",
  invalidPixels: "Invalid receipt pixels",
  tooLarge: "影像過大，請降低解析度後重試",
  cancelled: "影像處理已取消",
  busy: "影像仍在處理中，請稍後再試",
  canvasUnavailable: "Canvas unavailable",
  encodeFailed: "Encode failed",
  workerBusy: "Crop worker busy",
  workerUnavailable: "Crop worker unavailable",
} as const;

export function crop_error(message: (typeof CropMessage)[keyof typeof CropMessage]): Error {
  return new Error(message);
}

// Chooses the crop: always the axis-aligned bounds when rectangular crops are enforced
// (as the application is composed), else the perspective crop when corners are known.
import type { Geometry } from "../detect/types";
import type { CropResult, EncodedFrame, FrameCropper } from "./crop_types";
import { normalize_receipt_geometry } from "./geometry";

export interface ReceiptCropperOptions {
  enforceRectangularCrop: boolean;
}

export class ReceiptCropper {
  constructor(
    private readonly decoder: FrameCropper,
    private readonly options: ReceiptCropperOptions,
  ) {}

  async crop(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult> {
    const normalized = normalize_receipt_geometry(geometry);
    const perspective =
      !this.options.enforceRectangularCrop &&
      normalized.corners !== undefined &&
      typeof this.decoder.cropPerspective === "function";
    if (perspective) {
      return mimeType === undefined
        ? this.decoder.cropPerspective!(frame, normalized)
        : this.decoder.cropPerspective!(frame, normalized, mimeType);
    }
    return mimeType === undefined ? this.decoder.crop(frame, normalized) : this.decoder.crop(frame, normalized, mimeType);
  }
}

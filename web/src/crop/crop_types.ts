// The encoded frame a crop starts from and what a crop gives back.
import type { Geometry } from "../detect/types";

export interface EncodedFrame {
  bytes: Uint8Array;
  mimeType: string;
  width?: number;
  height?: number;
  capturedAt?: string;
}

export interface CropResult {
  bytes: Uint8Array;
  width: number;
  height: number;
  mimeType: string;
}

export interface FrameCropper {
  crop(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult>;
  cropPerspective?(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult>;
}

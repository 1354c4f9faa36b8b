// The records that pass in and out of photo storage: images, save results and save options.
import { own_data } from '../bridge/app_error';
import type { InvoiceFields } from '../invoice/invoice_fields';
import type { OcrProvider } from '../settings/app_settings';
import { file_name_of } from './recent_photo_record';
import type { WorkOcrSummary } from './sidecar_fields';

export type ReceiptOcrInput = WorkOcrSummary;

export interface StoredImage {
  bytes: Uint8Array;
  mimeType: string;
  width: number;
  height: number;
}

/** A plain photo: the image and when it was taken (ISO text or epoch milliseconds). */
export interface PlainPhoto extends StoredImage {
  capturedAt: string | number;
}

export interface PhotoSaveResult {
  absolutePath: string;
  fileName: string;
  overwritten: boolean;
}

export interface SaveReceiptOptions {
  ocr?: ReceiptOcrInput | Promise<ReceiptOcrInput>;
  ocrProvider?: OcrProvider;
  batchName?: string | null;
  minVisibleCharsThreshold?: number;
  invoice?: InvoiceFields | null;
  original?: StoredImage;
  retainOriginal?: boolean;
  retainOriginalCapture?: boolean;
  sourceImage?: { width: number; height: number };
  /** The save folder made ready ahead (a `resolveDirectory` begun while the frame was cropped). */
  folder?: Promise<string>;
}

export function photo_save_result(path: string, reply: unknown): PhotoSaveResult {
  return { absolutePath: path, fileName: file_name_of(path), overwritten: own_data(reply, 'overwritten') === true };
}

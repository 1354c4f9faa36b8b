// The shapes the processing pipeline exchanges with its callers and with the collaborators that
// start-up hands it: the still frame and the receipt it became, the backlog counts, and the
// dependencies themselves.
import type { AppError } from '../bridge/app_error';
import type { CropResult, EncodedFrame } from '../crop/crop_types';
import type { Geometry } from '../detect/types';
import type { OcrQueue } from '../ocr/ocr_queue';
import type { OcrResult } from '../ocr/ocr_result';
import type { PhotoStorage } from '../receipts/photo_storage';
import type { ReceiptMetadataRepository } from '../receipts/receipt_metadata_repository';
import type { ReceiptSidecarWithWork } from '../receipts/receipt_sidecar';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { SourceDimensions } from '../receipts/sidecar_fields';
import type { WorkToken } from '../receipts/work_record';
import type { AppSettings, OcrProvider } from '../settings/app_settings';

/** A full-resolution still as the camera gave it. */
export interface StillFrame {
  bytes: Uint8Array;
  mimeType: string;
  width: number;
  height: number;
  /** ISO text, epoch milliseconds or a date. */
  capturedAt: string | number | Date;
}

/** The last receipt saved or repaired: what a re-cut overwrites. */
export interface CaptureTarget {
  croppedPath: string;
  metadataPath: string;
  capturedAt: Date;
  geometry: Geometry;
  sourceDimensions: SourceDimensions;
  /** Absent after a repair whose sidecar has no batch name. */
  batchName?: string | null;
}

export interface OcrBacklogCounts {
  pending: number;
  running: number;
  failed: number;
}

/** A diagnostic observation of one recognition; `done` writes the OCR and classification log records. */
export interface OcrObservation {
  done(document: ReceiptSidecarWithWork, result: OcrResult): void;
  fail(code: string): void;
}

export type PipelineSettings = Pick<AppSettings,
  'receiptOcrEnabled' | 'ocrProvider' | 'currentBatchName' | 'minVisibleCharsThreshold' | 'retainOriginalCapture'>;

export type PipelineStorage = Pick<PhotoStorage,
  'resolveDirectory' | 'saveReceipt' | 'overwriteReceipt' | 'repairIncompleteReceipt' | 'updateReceiptOcr' |
  'prepareUploadRecord' | 'receiptMetadataPages'> & {
  readonly repository: Pick<ReceiptMetadataRepository, 'read' | 'update'>;
};

export type PipelineQueue = Pick<OcrQueue, 'enqueueTask' | 'getPendingCount' | 'onCapacityAvailable' | 'dispose' | 'idle'>;

export interface ReceiptCropperPort {
  crop(frame: EncodedFrame, geometry: Geometry, mimeType?: string): Promise<CropResult>;
}

export interface ProcessingPipelineDeps {
  photos: PipelineStorage;
  cropper: ReceiptCropperPort;
  queue: PipelineQueue;
  /** The effective settings: OCR enabled only where the runtime offers native providers. */
  getSettings: () => PipelineSettings;
  recognize: (snapshotPath: string, provider: OcrProvider, token: WorkToken) => Promise<OcrResult>;
  observeOcr: () => OcrObservation;
  onProviderNeeded: (provider: OcrProvider) => void;
  publish: (record: RecentPhotoRecord) => void;
  onClassified: (record: RecentPhotoRecord) => unknown;
  onStatus: (counts: OcrBacklogCounts) => void;
  onError: (error: AppError) => void;
  /** A zero-delay task, so long loops leave the interface responsive. */
  yieldToEventLoop: () => Promise<void>;
}

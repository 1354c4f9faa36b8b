// The document gate's detectors over this page: the platform's barcode reader for the QR check
// and a decoder of the captured image for the paper check, so that either switch takes effect.
import { create_barcode_reader, load_barcode_source } from '../platform/camera_platform';
import {
  create_document_detector, create_luma_decoder, QrDetector, type BarcodeReader, type DecodedSource,
  type DocumentDetectionSettings, type DocumentDetector,
} from '../detect/document_gate';
import type { PagePlatform } from '../platform/page_platform';

export interface BarcodePlatform {
  createReader: () => BarcodeReader | null;
  loadSource: (frame: unknown) => Promise<DecodedSource | null>;
}

const page_barcodes: BarcodePlatform = { createReader: create_barcode_reader, loadSource: load_barcode_source };

export function document_detector_factory(
  platform: Pick<PagePlatform, 'clock' | 'createCanvas' | 'decodeImage'>,
  barcodes: BarcodePlatform = page_barcodes,
): (settings: DocumentDetectionSettings) => DocumentDetector | null {
  const now = () => platform.clock.monotonic();
  const decodePaperImage = create_luma_decoder({ createBitmap: platform.decodeImage, createCanvas: platform.createCanvas });
  return (settings) => create_document_detector(settings, {
    createQrDetector: () => new QrDetector(barcodes.createReader, barcodes.loadSource, now),
    decodePaperImage,
    now,
  });
}

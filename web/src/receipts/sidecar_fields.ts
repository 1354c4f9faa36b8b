// The receipt-level fields of a sidecar: capture time, batch, crop geometry, the recognised text
// with its invoice fields and classification. Every value written here must also pass the
// native typed reading of a sidecar (the snapshot reference audit refuses unknown keys, and a
// null where a number belongs), so records are projected key by key and numbers made finite.
import { normalize_receipt_geometry } from '../crop/geometry';
import type { Geometry, Point, Rect } from '../detect/types';
import { classify_receipt, DEFAULT_MIN_VISIBLE_CHARS, type ReceiptCategory } from '../invoice/classification';
import { extract_invoice_fields, invoice_text_options, type InvoiceFields } from '../invoice/invoice_fields';
import { iso_time_or_null } from './work_record';

/** The crop geometry as a sidecar stores it. */
export interface SidecarGeometry {
  bounds: Rect;
  confidence: number;
  corners?: Point[];
  approximate?: boolean;
}

/** The OCR result as a sidecar stores it. */
export interface WorkOcrSummary {
  text: string;
  confidence: number;
  provider: string;
  elapsedMs: number;
  errorCode?: string;
}

export interface SourceDimensions {
  width: number;
  height: number;
}

export interface SidecarFields {
  timestamp: string | null;
  batchId: string | null;
  batchName: string | null;
  category: ReceiptCategory;
  characterCount: number;
  ocrMinVisibleCharsThreshold: number;
  geometry: SidecarGeometry | null;
  detectorConfidence: number | null;
  ocr: WorkOcrSummary;
  ocrText: string;
  ocrConfidence: number;
  ocrProvider: string;
  invoiceNumber: string | null;
  invoicePeriod: string | null;
  invoiceDate: string | null;
  sourceDimensions: SourceDimensions | null;
  uploadStatus: null;
}

export interface SidecarFieldsInput {
  /** Capture time in milliseconds since the epoch. */
  capturedAt: number;
  geometry: Geometry;
  ocr: WorkOcrSummary;
  sourceDimensions: SourceDimensions | null;
  invoiceFields: InvoiceFields | null;
  batchName: string | null;
  minVisibleChars?: number;
}

function finite_or_zero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

/** The normalised crop geometry with only the keys a sidecar holds, or null when it is unusable. */
export function sidecar_geometry(geometry: Geometry): SidecarGeometry | null {
  let normalized: Geometry;
  try {
    normalized = normalize_receipt_geometry(geometry);
  } catch {
    return null; // "Invalid receipt geometry": nothing a crop could have used
  }
  const { x, y, width, height } = normalized.bounds;
  const stored: SidecarGeometry = { bounds: { x, y, width, height }, confidence: normalized.confidence };
  if (normalized.corners !== undefined) stored.corners = normalized.corners.map((c) => ({ x: c.x, y: c.y }));
  if (typeof normalized.approximate === 'boolean') stored.approximate = normalized.approximate;
  return stored;
}

export function work_ocr_summary(ocr: WorkOcrSummary): WorkOcrSummary {
  const summary: WorkOcrSummary = {
    text: typeof ocr.text === 'string' ? ocr.text : '',
    confidence: Math.min(1, Math.max(0, finite_or_zero(ocr.confidence))),
    provider: ocr.provider,
    elapsedMs: Math.max(0, finite_or_zero(ocr.elapsedMs)),
  };
  if (typeof ocr.errorCode === 'string') summary.errorCode = ocr.errorCode;
  return summary;
}

function source_dimensions(dimensions: SourceDimensions | null): SourceDimensions | null {
  if (dimensions === null) return null;
  const { width, height } = dimensions;
  return Number.isFinite(width) && Number.isFinite(height) ? { width, height } : null;
}

export function build_sidecar_fields(input: SidecarFieldsInput): SidecarFields {
  const ocr = work_ocr_summary(input.ocr);
  const minimum = Number.isFinite(input.minVisibleChars) ? input.minVisibleChars! : DEFAULT_MIN_VISIBLE_CHARS;
  const invoice = input.invoiceFields
    ?? (ocr.text !== '' ? extract_invoice_fields(ocr.text, invoice_text_options(ocr.provider)) : null);
  const invoiceNumber = invoice?.invoiceNumber ?? null;
  const invoicePeriod = invoice?.invoicePeriod ?? null;
  const classification = classify_receipt(ocr.text, invoiceNumber, invoicePeriod, minimum, ocr.confidence);
  const geometry = sidecar_geometry(input.geometry);
  return {
    timestamp: iso_time_or_null(input.capturedAt),
    batchId: input.batchName,
    batchName: input.batchName,
    category: classification.category,
    characterCount: classification.characterCount,
    ocrMinVisibleCharsThreshold: minimum,
    geometry,
    detectorConfidence: geometry === null ? null : geometry.confidence,
    ocr,
    ocrText: ocr.text,
    ocrConfidence: ocr.confidence,
    ocrProvider: ocr.provider,
    invoiceNumber,
    invoicePeriod,
    invoiceDate: invoice?.invoiceDate ?? null,
    sourceDimensions: source_dimensions(input.sourceDimensions),
    uploadStatus: null,
  };
}

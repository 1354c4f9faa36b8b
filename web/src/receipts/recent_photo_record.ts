// The list record that the recent-photos list and the queues work with: a projection of one
// sidecar in which every field that is not of its kind reads as empty, never as an error.
import type { ReceiptSidecarWithWork } from './receipt_sidecar';
import { iso_time_or_null, write_work_record, type ReceiptWorkRecord, type UploadStatus } from './work_record';

export type RecentPhotoCategory = 'valid' | 'duplicate' | 'suspect' | 'garbage';

export interface RecentPhotoRecord {
  absolutePath: string;
  fileName: string;
  overwritten: boolean;
  capturedAt: number;
  batchId: string | null;
  batchName: string | null;
  category: RecentPhotoCategory | null;
  characterCount: number;
  invoiceNumber: string | null;
  invoicePeriod: string | null;
  invoiceDate: string | null;
  ocrCompleted: boolean;
  work: ReceiptWorkRecord;
  uploadStatus: UploadStatus | null;
  uploadAttempts: number;
  uploadedAt: string | null;
}

const listCategories: readonly string[] = ['valid', 'duplicate', 'suspect', 'garbage'];
const SIDECAR_SUFFIX = '.json';

/** Whether two records (plain data: objects, arrays, texts, numbers, booleans, null) hold the same values. */
export function same_record_values(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length &&
    keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && same_record_values(left[key], right[key]));
}

/**
 * A deep copy of plain data (as `same_record_values` takes it), for a reader that may change what
 * it is handed: several times faster than `structuredClone`, which serialises, on the thousands
 * of records a start-up hands from stage to stage.
 */
export function copy_record_values<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(copy_record_values) as T;
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) copy[key] = copy_record_values((value as Record<string, unknown>)[key]);
  return copy as T;
}

/** Freezes plain data all the way down, so that a value shared between readers cannot be changed by one of them. */
export function freeze_record_values<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  for (const key of Object.keys(value)) freeze_record_values((value as Record<string, unknown>)[key]);
  return Object.freeze(value);
}

export function photo_path_of_sidecar(sidecarPath: string): string {
  return sidecarPath.endsWith(SIDECAR_SUFFIX) ? sidecarPath.slice(0, -SIDECAR_SUFFIX.length) : sidecarPath;
}

export function file_name_of(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function text_or_null(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function captured_at(timestamp: unknown): number {
  if (typeof timestamp !== 'string') return 0;
  const time = Date.parse(timestamp);
  return Number.isFinite(time) && time >= 0 ? time : 0;
}

export function to_recent_photo_record(sidecarPath: string, document: ReceiptSidecarWithWork): RecentPhotoRecord {
  const absolutePath = photo_path_of_sidecar(sidecarPath);
  const work = write_work_record(document.work);
  const category = document['category'];
  const characterCount = document['characterCount'];
  return {
    absolutePath,
    fileName: file_name_of(absolutePath),
    overwritten: false,
    capturedAt: captured_at(document['timestamp']),
    batchId: text_or_null(document['batchId']),
    batchName: text_or_null(document['batchName']),
    category: typeof category === 'string' && listCategories.includes(category) ? (category as RecentPhotoCategory) : null,
    characterCount: typeof characterCount === 'number' ? characterCount : 0,
    invoiceNumber: text_or_null(document['invoiceNumber']),
    invoicePeriod: text_or_null(document['invoicePeriod']),
    invoiceDate: text_or_null(document['invoiceDate']),
    ocrCompleted: work.ocr.status === 'succeeded',
    work,
    uploadStatus: work.upload.status === 'disabled' ? null : work.upload.status,
    uploadAttempts: work.upload.attempts,
    uploadedAt: iso_time_or_null(work.upload.uploadedAt),
  };
}

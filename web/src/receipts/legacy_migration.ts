// Sidecars written before work records get one: the state is derived from the old top-level
// fields, a snapshot is made for work that is still to run, and the record is committed, with
// the members the current format knows, only while the sidecar is still the text it was
// derived from.
import { make_app_error, to_app_error, type AppError } from '../bridge/app_error';
import { failed, ok, type Result } from '../bridge/result';
import type { NativeOperations } from '../bridge/native_facade';
import { normalize_receipt_geometry } from '../crop/geometry';
import type { Geometry } from '../detect/types';
import type { AppSettings, OcrProvider } from '../settings/app_settings';
import { legacy_receipt_id } from './legacy_receipt_id';
import type { ReceiptMetadataRepository } from './receipt_metadata_repository';
import { has_work_record, type ReceiptSidecar, type ReceiptSidecarWithWork } from './receipt_sidecar';
import { known_sidecar_members } from './sidecar_members';
import {
  create_work_record, UploadStatuses, work_token_of, write_work_record, type ReceiptWorkRecord, type UploadStatus,
} from './work_record';

export type LegacySettings = Pick<AppSettings, 'receiptOcrEnabled' | 'ocrProvider'>;
export type LegacyWorkBuilder = (sidecarPath: string, document: ReceiptSidecar) => Result<ReceiptWorkRecord>;

export interface MigrationOutcome {
  document: ReceiptSidecarWithWork;
  migrated: boolean;
}

const resultCategories: readonly unknown[] = ['valid', 'duplicate', 'suspect', 'garbage'];
const usableProviders: readonly unknown[] = ['apple-vision', 'paddleocr', 'windows-media-ocr', 'windows-media-ocr-english'];
const heldForConfirmation: ReadonlySet<string> = new Set(['pending', 'retry_wait', 'paused']);
const corrupt = (message: string): AppError => make_app_error('METADATA_CORRUPT', message);

function is_crop_geometry(value: unknown): boolean {
  try {
    normalize_receipt_geometry(value as Geometry);
    return true;
  } catch {
    return false;
  }
}

export function build_legacy_work_record(
  sidecarPath: string, document: ReceiptSidecar, settings: LegacySettings, supported: readonly string[] | null,
): Result<ReceiptWorkRecord> {
  const storedProvider = document['ocrProvider'];
  const hasResult = typeof document['ocrText'] === 'string' || resultCategories.includes(document['category']) ||
    typeof document['invoiceNumber'] === 'string';
  const usable = usableProviders.includes(storedProvider);
  const provider: OcrProvider = usable && hasResult ? storedProvider as OcrProvider
    : settings.receiptOcrEnabled ? settings.ocrProvider : 'none';
  const work = create_work_record(legacy_receipt_id(sidecarPath), provider);
  const ocr = work.ocr;
  if (usable && hasResult) {
    ocr.status = 'succeeded';
  } else if (storedProvider === 'disabled' || storedProvider === 'none' || provider === 'none') {
    ocr.status = 'disabled';
  } else if (storedProvider !== 'queued' || (supported !== null && !supported.includes(provider))) {
    ocr.status = 'failed';
    ocr.lastErrorCode = 'OCR_UNAVAILABLE';
  } else if (!is_crop_geometry(document['geometry'])) {
    ocr.status = 'failed';
    ocr.lastErrorCode = 'METADATA_CORRUPT';
  } else {
    ocr.status = 'pending';
  }

  const storedStatus = document['uploadStatus'];
  if (storedStatus !== undefined && storedStatus !== null && !(UploadStatuses as readonly unknown[]).includes(storedStatus)) {
    return failed(corrupt('上傳狀態無法確認'));
  }
  const attempts = document['uploadAttempts'] ?? 0;
  if (!Number.isSafeInteger(attempts) || (attempts as number) < 0) return failed(corrupt('上傳次數無法確認'));
  const upload = work.upload;
  upload.attempts = attempts as number;
  let status: UploadStatus = (storedStatus as UploadStatus | null | undefined) ?? 'disabled';
  if (status === 'uploading') {
    status = 'outcome_unknown';
    upload.lastErrorCode = 'UPLOAD_INTERRUPTED';
  }
  if (ocr.status !== 'succeeded' && heldForConfirmation.has(status)) status = 'awaiting_confirmation';
  upload.status = status;
  if (status !== 'disabled') upload.operationId = `${work.receiptId}:${work.contentRevision}`;
  if (status === 'uploaded') {
    const uploadedAt = typeof document['uploadedAt'] === 'string' ? Date.parse(document['uploadedAt']) : Number.NaN;
    if (!Number.isFinite(uploadedAt) || uploadedAt < 0) return failed(corrupt('上傳完成時間無法確認'));
    upload.uploadedAt = uploadedAt;
  }
  if (status === 'retry_wait') {
    const next = document['nextAttemptAt'];
    if (typeof next !== 'number' || !Number.isFinite(next) || next < 0) return failed(corrupt('上傳重試時間無法確認'));
    upload.nextAttemptAt = next;
  }
  return ok(work);
}

export function legacy_work_builder(settings: LegacySettings, supported: readonly string[] | null): LegacyWorkBuilder {
  return (sidecarPath, document) => build_legacy_work_record(sidecarPath, document, settings, supported);
}

const same_content = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Runs inside the photo's write session; `commands` and `repository` are the session's. */
export async function migrate_legacy_receipt(
  commands: NativeOperations, repository: ReceiptMetadataRepository, sidecarPath: string, builder: LegacyWorkBuilder,
  checkCurrent: () => void,
): Promise<MigrationOutcome> {
  checkCurrent();
  const document = await repository.read(sidecarPath);
  checkCurrent();
  if (document === null) throw corrupt('收據資料已遺失');
  if (has_work_record(document)) return { document, migrated: false };
  const built = builder(sidecarPath, structuredClone(document));
  if (!built.ok) throw built.error;
  const work = built.value;
  const needsSnapshot = work.ocr.status === 'pending' || heldForConfirmation.has(work.upload.status);
  if (needsSnapshot) {
    try {
      work.snapshotPath = await commands.createPhotoSnapshot(sidecarPath.slice(0, -'.json'.length), work_token_of(work));
    } catch (error) {
      const code = to_app_error(error).code;
      const lastErrorCode = code === 'UNKNOWN' ? 'STORAGE_UNAVAILABLE' : code;
      if (work.ocr.status === 'pending') work.ocr = { ...work.ocr, status: 'failed', lastErrorCode };
      if (heldForConfirmation.has(work.upload.status)) work.upload = { ...work.upload, status: 'failed', lastErrorCode };
    }
    checkCurrent();
  }
  try {
    const committed = await repository.update(sidecarPath, (current) => {
      if (current === null || has_work_record(current) || !same_content(current, document)) {
        throw make_app_error('METADATA_CONFLICT', '收據資料已更新');
      }
      // Only the members the current format knows: an older writer's extras would leave the
      // sidecar unreadable to the reference audit, and with it every copy of the folder.
      const known = known_sidecar_members(current);
      return {
        ...known,
        category: work.ocr.status === 'succeeded' ? known['category'] ?? null : null,
        work: write_work_record(work),
      };
    });
    return { document: committed as ReceiptSidecarWithWork, migrated: true };
  } catch (error) {
    if (to_app_error(error).code !== 'METADATA_CONFLICT') throw error;
    const reread = await repository.read(sidecarPath);
    if (reread !== null && has_work_record(reread)) return { document: reread, migrated: false };
    throw error;
  }
}

// Later changes of a stored receipt, each one optimistic update of its sidecar: the OCR result,
// the snapshot an upload reads, and the settlement of an earlier revision's open upload.
import { error_code_of, make_app_error } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { Geometry } from '../detect/types';
import type { InvoiceFields } from '../invoice/invoice_fields';
import { legacy_receipt_id } from './legacy_receipt_id';
import type { ReceiptOcrInput } from './photo_records';
import type { ReceiptMetadataRepository } from './receipt_metadata_repository';
import type { ReceiptSidecar } from './receipt_sidecar';
import { photo_path_of_sidecar } from './recent_photo_record';
import { build_sidecar_fields, type SourceDimensions } from './sidecar_fields';
import { without_unneeded_snapshots } from './snapshot_needs';
import { apply_upload_event, type UploadEvent } from '../upload/upload_state_machine';
import {
  create_work_record, iso_time_or_null, retired_outcome_open, same_work_token, work_token_of, write_work_record, type ReceiptWorkRecord, type WorkReference,
  type WorkToken,
} from './work_record';

const has = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

export interface OcrUpdate {
  capturedAt: number;
  geometry: Geometry;
  ocr: ReceiptOcrInput;
  sourceDimensions: SourceDimensions | null;
  invoice: InvoiceFields | null;
  batchName: string | null;
  minVisibleChars?: number;
  token?: WorkToken;
  /** The whole sidecar as this window last committed it (see the repository's update). */
  known?: ReceiptSidecar;
}

export interface OcrUpdateResult {
  category: unknown;
  characterCount: unknown;
  work: ReceiptWorkRecord;
}

function work_or_new(document: ReceiptSidecar | null, sidecarPath: string): ReceiptWorkRecord {
  return document?.work ?? create_work_record(legacy_receipt_id(sidecarPath), 'none');
}

export async function update_receipt_ocr(
  repository: ReceiptMetadataRepository, sidecarPath: string, update: OcrUpdate,
): Promise<OcrUpdateResult> {
  const fields: Record<string, unknown> = { ...build_sidecar_fields({
    capturedAt: update.capturedAt, geometry: update.geometry, ocr: update.ocr, sourceDimensions: update.sourceDimensions,
    invoiceFields: update.invoice, batchName: update.batchName, minVisibleChars: update.minVisibleChars,
  }) };
  const failed = update.ocr.provider === 'unavailable';
  const document = await repository.update(sidecarPath, (current) => {
    const old: ReceiptSidecar = current ?? {};
    const next: Record<string, unknown> = { ...old, ...fields };
    for (const key of ['timestamp', 'batchName', 'batchId']) {
      if (has(old, key)) next[key] = old[key];
      else if (update.token) delete next[key];
    }
    if (old['sourceDimensions'] !== undefined && old['sourceDimensions'] !== null) next['sourceDimensions'] = old['sourceDimensions'];
    // No recognised text, no classification: the category stays empty until a recognition succeeds.
    if (failed) next['category'] = null;
    const work = work_or_new(current, sidecarPath);
    next['work'] = write_work_record({
      ...work,
      ocr: { ...work.ocr, status: failed ? 'failed' : 'succeeded', lastErrorCode: failed ? 'OCR_UNAVAILABLE' : null },
    });
    return next;
  }, { ...(update.token ? { token: update.token } : {}), ...(update.known ? { known: update.known } : {}) });
  return { category: document['category'], characterCount: document['characterCount'], work: document.work! };
}

export interface UploadCandidate {
  absolutePath: string;
  work?: ReceiptWorkRecord | null;
}

/** The record with a work record that has a snapshot, making the snapshot when there is none. */
export async function prepare_upload_record<R extends UploadCandidate>(
  commands: NativeOperations, repository: ReceiptMetadataRepository, record: R,
): Promise<R & { work: ReceiptWorkRecord }> {
  const sidecarPath = `${record.absolutePath}.json`;
  const document = await repository.read(sidecarPath);
  const work = work_or_new(document, sidecarPath);
  if (work.captureStatus !== 'ready' || (record.work && !same_work_token(work, record.work))) {
    throw make_app_error('METADATA_CONFLICT', '收據影像已變更或尚未完成儲存');
  }
  if (work.snapshotPath) return { ...record, work };
  const token = work_token_of(work);
  const snapshotPath = await commands.createPhotoSnapshot(photo_path_of_sidecar(sidecarPath), token);
  const committed = await repository.update(sidecarPath, (current) => {
    const stored = current?.work;
    if (!current || !stored || stored.captureStatus !== 'ready' || !same_work_token(stored, token)) {
      throw make_app_error('METADATA_CONFLICT', '收據影像已變更');
    }
    return { ...current, work: write_work_record({ ...stored, snapshotPath }) };
  });
  return { ...record, work: committed.work! };
}

/**
 * Commits the document without the processing copies nothing needs any more (see
 * snapshot_needs.ts). `beforeCommit` learns the freed paths before the commit is sent, so they
 * are noted even when the run ends right after it. Answers the freed paths; none when nothing
 * can go (also when the receipt moved on meanwhile).
 */
export async function free_unneeded_snapshots(
  repository: ReceiptMetadataRepository, sidecarPath: string, beforeCommit: (paths: readonly string[]) => void,
): Promise<string[]> {
  let freed: string[] = [];
  try {
    await repository.update(sidecarPath, (current) => {
      const result = current?.work ? without_unneeded_snapshots(current) : null;
      if (!result || result.freed.length === 0) throw make_app_error('METADATA_CONFLICT', '處理影像仍在使用中');
      freed = result.freed;
      beforeCommit(freed);
      return result.document;
    });
  } catch (error) {
    if (error_code_of(error) === 'METADATA_CONFLICT') return [];
    throw error;
  }
  return freed;
}

/** Closes the open upload of an earlier revision once its remote outcome is known. */
export function settle_retired_upload(
  repository: ReceiptMetadataRepository, sidecarPath: string, token: WorkToken, outcome: 'uploaded' | 'failed', now: number,
): Promise<ReceiptSidecar> {
  return repository.update(sidecarPath, (current) => {
    const retired = current?.retiredUploads ?? [];
    const index = retired.findIndex((entry: WorkReference) =>
      same_work_token(entry, token) && retired_outcome_open(entry));
    const entry = retired[index];
    if (!current || !entry) throw make_app_error('METADATA_CONFLICT', '舊上傳證據已不存在或已定案');
    const settled: WorkReference = {
      ...entry,
      upload: {
        ...entry.upload, status: outcome, uploadedAt: outcome === 'uploaded' ? now : null, nextAttemptAt: null,
        lastErrorCode: outcome === 'failed' ? 'UPLOAD_CONFIRMED_NOT_UPLOADED' : null,
      },
    };
    return { ...current, retiredUploads: retired.map((item, at) => (at === index ? settled : item)) };
  });
}

const is_held_without_category = (document: ReceiptSidecar | null, token: WorkToken) =>
  !!document?.work && same_work_token(document.work, token) && document.work.upload.status === 'duplicate_held' &&
  document['category'] !== 'duplicate';

/**
 * A receipt held as a duplicate shows as one: an older version held it without setting the
 * category. Re-read first; committed (for this revision only) when it is still so.
 */
export async function mark_held_duplicate(
  repository: ReceiptMetadataRepository, sidecarPath: string, token: WorkToken,
): Promise<ReceiptSidecar | null> {
  const current = await repository.read(sidecarPath);
  if (!is_held_without_category(current, token)) return current;
  return repository.update(sidecarPath, (latest) => {
    if (!latest || !is_held_without_category(latest, token)) throw make_app_error('METADATA_CONFLICT', '收據資料已變更');
    return { ...latest, category: 'duplicate' };
  }, { token });
}

const heldCategories: readonly unknown[] = ['valid', 'duplicate', 'suspect'];

/** The sidecar after one upload event: the work record's move and the top-level copies of it. */
export function upload_transition_document(document: ReceiptSidecar, work: ReceiptWorkRecord, event: UploadEvent): ReceiptSidecar {
  const category = document['category'];
  const applied = apply_upload_event(work, event.type === 'policy'
    ? { ...event, category: heldCategories.includes(category) ? category as string : 'garbage' }
    : event);
  if (!applied.ok) throw applied.error;
  const next = applied.value;
  const confirmedDuplicate = event.type === 'confirm' && (category === 'duplicate' || work.upload.status === 'duplicate_held');
  return {
    ...document,
    category: confirmedDuplicate ? 'valid' : next.upload.status === 'duplicate_held' ? 'duplicate' : category,
    work: next,
    uploadStatus: next.upload.status,
    uploadAttempts: next.upload.attempts,
    uploadedAt: iso_time_or_null(next.upload.uploadedAt),
  };
}

export async function transition_receipt_upload(
  repository: ReceiptMetadataRepository, sidecarPath: string, token: WorkToken, event: UploadEvent,
): Promise<ReceiptSidecar> {
  return repository.update(sidecarPath, (current) => upload_transition_document(current!, current!.work!, event), { token });
}

// The multi-step write of one receipt inside its write session: a first commit that marks the
// new content revision "incomplete", the photo (and the kept original), the processing
// snapshot, then a second commit with the receipt fields that marks it "ready". A failure in
// between leaves an "incomplete" receipt that recovery reports and a repair can finish.
import { error_code_of, make_app_error, own_data } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { Geometry } from '../detect/types';
import type { IdSource } from '../platform/ids';
import { legacy_receipt_id } from './legacy_receipt_id';
import { NAME_TAKEN_MESSAGE, sidecar_path_of } from './photo_names';
import {
  photo_save_result, type PhotoSaveResult, type ReceiptOcrInput, type SaveReceiptOptions, type StoredImage,
} from './photo_records';
import type { ReceiptMetadataRepository } from './receipt_metadata_repository';
import { LASTING_CONFLICT_MESSAGE } from './receipt_metadata_repository';
import type { ReceiptSidecar } from './receipt_sidecar';
import { build_sidecar_fields, type SourceDimensions } from './sidecar_fields';
import {
  attempt_may_have_arrived, create_work_record, new_upload_state, same_work_token, work_token_of, write_work_record,
  type OcrStatus, type ReceiptWorkRecord, type WorkReference, type WorkToken,
} from './work_record';

/** The receipt a repair finishes: an "incomplete" work record at a known version. */
export interface RepairTarget {
  metadataPath: string;
  receiptId: string;
  contentRevision: number;
  metadataVersion: number;
}

export interface PersistRequest {
  /** "new": a free name, nothing may exist there; "overwrite" and "repair" replace an explicit target. */
  kind: 'new' | 'overwrite' | 'repair';
  photoPath: string;
  cropped: StoredImage;
  original: { image: StoredImage; path: string } | null;
  capturedAt: number;
  geometry: Geometry;
  options: SaveReceiptOptions;
  /** The full frame's size, or "stored" to keep the size the sidecar already holds. */
  sourceDimensions: SourceDimensions | null | 'stored';
  repairTarget?: RepairTarget;
  /** Asked before and after every step of a repair. */
  checkCurrent?: () => void;
}

export interface PersistedReceipt {
  cropped: PhotoSaveResult & { work: ReceiptWorkRecord; batchName: string | null; capturedAt: number };
  original?: PhotoSaveResult;
  metadataPath: string;
  croppedPath: string;
  originalPath?: string;
  ocrMetadataPath: string;
  work: ReceiptWorkRecord;
  /** The sidecar as its last commit wrote it. */
  sidecar: ReceiptSidecar;
}

export interface PersistContext {
  commands: NativeOperations;
  repository: ReceiptMetadataRepository;
  ids: IdSource;
}

// The capture error of an "incomplete" receipt whose photo write found another program's photo at
// its name: a repair must not replace that photo. Kept as the upload state's error code, a member
// the native format knows (its commit refuses any key outside the format), and cleared once the
// receipt's own photo is written.
export const FOREIGN_PHOTO_CODE = 'PHOTO_NAME_TAKEN';

export function holds_foreign_photo(work: ReceiptWorkRecord | undefined): boolean {
  return work?.captureStatus === 'incomplete' && work.upload.lastErrorCode === FOREIGN_PHOTO_CODE;
}

const with_upload_error = (work: ReceiptWorkRecord, lastErrorCode: string | null): ReceiptWorkRecord =>
  write_work_record({ ...work, upload: { ...work.upload, lastErrorCode } });

const RETIRED_CONTEXT_KEYS = ['timestamp', 'batchName', 'batchId', 'uploadDestination', 'uploadBaseUrl'] as const;

const conflict = (message: string) => make_app_error('METADATA_CONFLICT', message);

/** The document of the first commit: the new content revision, "incomplete". */
export function first_commit_document(
  current: ReceiptSidecar | null, request: PersistRequest, sidecarPath: string, ids: IdSource,
): ReceiptSidecar {
  const previous = current?.work;
  const target = request.repairTarget;
  if (request.kind === 'repair') {
    if (!previous || previous.captureStatus !== 'incomplete' || !target || !same_work_token(previous, target) ||
      previous.metadataVersion !== target.metadataVersion) {
      throw conflict('待修復收據版本已變更，請重新整理後再試');
    }
  } else if (previous?.captureStatus === 'incomplete') {
    throw conflict('此收據尚未完成儲存，請先復原');
  }
  // A new capture took a free name: a sidecar found there now belongs to another receipt.
  if (request.kind === 'new' && current !== null) throw conflict(LASTING_CONFLICT_MESSAGE);
  const retiredSnapshots = current?.['retiredSnapshots'];
  if (retiredSnapshots !== undefined && !Array.isArray(retiredSnapshots)) {
    throw make_app_error('METADATA_CORRUPT', '收據的歷史影像資料格式無法確認，原始資料已保留');
  }
  const receiptId = previous?.receiptId ?? (current !== null ? legacy_receipt_id(sidecarPath) : ids.randomUuid());
  const fresh = create_work_record(receiptId, request.options.ocrProvider ?? 'none');
  const work: ReceiptWorkRecord = request.kind === 'repair' && previous
    ? { ...previous, ocr: fresh.ocr, upload: { ...previous.upload, ...new_upload_state() } }
    : fresh;
  work.contentRevision = current === null ? 1 : previous ? previous.contentRevision + 1 : 2;
  work.captureStatus = 'incomplete';
  work.snapshotPath = null;
  if (request.kind === 'repair' && holds_foreign_photo(previous)) work.upload.lastErrorCode = FOREIGN_PHOTO_CODE;
  const document: ReceiptSidecar = {
    ...current,
    retiredSnapshots: [...(retiredSnapshots ?? []), ...(previous?.snapshotPath ? [previous.snapshotPath] : [])],
  };
  if (previous && attempt_may_have_arrived(previous.upload)) {
    const context: Record<string, unknown> = {};
    for (const key of RETIRED_CONTEXT_KEYS) {
      if (current !== null && Object.prototype.hasOwnProperty.call(current, key)) context[key] = current[key];
    }
    const retired: WorkReference = {
      receiptId: previous.receiptId,
      contentRevision: previous.contentRevision,
      snapshotPath: previous.snapshotPath,
      upload: { ...previous.upload, status: 'outcome_unknown' },
      context,
    };
    document.retiredUploads = [...(current?.retiredUploads ?? []), retired];
  }
  document.work = write_work_record(work);
  return document;
}

function ocr_status_of(provider: string, chosen: string | undefined): OcrStatus {
  if (provider === 'disabled') return 'disabled';
  if (provider === 'queued') return chosen !== undefined && chosen !== 'none' ? 'pending' : 'disabled';
  if (provider === 'unavailable') return 'failed';
  return 'succeeded';
}

const NO_OCR: ReceiptOcrInput = { text: '', confidence: 0, provider: 'disabled', elapsedMs: 0 };

function is_name_taken(error: unknown): boolean {
  return error_code_of(error) === 'PHOTO_WRITE_FAILED' && own_data(error, 'message') === NAME_TAKEN_MESSAGE;
}

/** Best effort: the capture has failed already, and its own error is the one to report. */
async function mark_foreign_photo(repository: ReceiptMetadataRepository, sidecarPath: string, token: WorkToken): Promise<void> {
  try {
    await repository.update(sidecarPath, (current) => {
      const work = current?.work;
      if (!current || !work || work.captureStatus !== 'incomplete' || !same_work_token(work, token)) throw conflict('收據版本已變更');
      return { ...current, work: with_upload_error(work, FOREIGN_PHOTO_CODE) };
    });
  } catch {
    // the receipt stays "incomplete" without the mark
  }
}

export async function persist_receipt(request: PersistRequest, context: PersistContext): Promise<PersistedReceipt> {
  const { commands, repository } = context;
  const sidecarPath = sidecar_path_of(request.photoPath);
  const step = async <T>(work: () => Promise<T>): Promise<T> => {
    request.checkCurrent?.();
    const value = await work();
    request.checkCurrent?.();
    return value;
  };
  let storedDimensions: SourceDimensions | null = null;
  const first = await step(() => repository.update(sidecarPath, (current) => {
    const stored = current?.['sourceDimensions'] as SourceDimensions | null | undefined;
    storedDimensions = stored && typeof stored === 'object' ? { width: stored.width, height: stored.height } : null;
    return first_commit_document(current, request, sidecarPath, context.ids);
  }));
  const token: WorkToken = work_token_of(first.work!);
  const replace = request.kind === 'overwrite' || (request.kind === 'repair' && !holds_foreign_photo(first.work));
  const cropped = photo_save_result(request.photoPath, await step(async () => {
    try {
      return await commands.savePhoto(request.photoPath, request.cropped.bytes, replace);
    } catch (error) {
      if (request.kind === 'new' && is_name_taken(error)) await mark_foreign_photo(repository, sidecarPath, token);
      throw error;
    }
  }));
  let original: PhotoSaveResult | undefined;
  if (request.original) {
    const { image, path } = request.original;
    original = photo_save_result(path, await step(() => commands.savePhoto(path, image.bytes, replace)));
  }
  const snapshotPath = await step(() => commands.createPhotoSnapshot(request.photoPath, token));
  const ocr = await step(async () => (await request.options.ocr) ?? NO_OCR);
  const fields: Record<string, unknown> = { ...build_sidecar_fields({
    capturedAt: request.capturedAt,
    geometry: request.geometry,
    ocr,
    sourceDimensions: request.sourceDimensions === 'stored' ? storedDimensions : request.sourceDimensions,
    invoiceFields: request.options.invoice ?? null,
    batchName: request.options.batchName ?? null,
    minVisibleChars: request.options.minVisibleCharsThreshold,
  }) };
  if (request.kind === 'repair') {
    delete fields['batchName'];
    delete fields['batchId'];
  }
  const status = ocr_status_of(ocr.provider, request.options.ocrProvider);
  // Nothing between the two commits writes the sidecar; a change by another writer is a conflict.
  const second = await step(() => repository.update(sidecarPath, (current) => {
    const work = current?.work;
    if (!current || !work || work.captureStatus !== 'incomplete' || !same_work_token(work, token)) {
      throw conflict('收據版本已變更');
    }
    const own = holds_foreign_photo(work) ? with_upload_error(work, null) : work;
    const next = write_work_record({
      ...own, snapshotPath, captureStatus: 'ready',
      ocr: { ...work.ocr, status, lastErrorCode: status === 'failed' ? ocr.errorCode ?? 'OCR_UNAVAILABLE' : null },
    });
    return {
      ...current, ...fields,
      category: status === 'succeeded' ? fields['category'] : null,
      work: next, uploadStatus: null, uploadedAt: null, uploadAttempts: 0,
    };
  }, { known: first }));
  const work = second.work!;
  const batchName = request.kind === 'repair'
    ? (typeof second['batchName'] === 'string' ? second['batchName'] : null)
    : request.options.batchName ?? null;
  return {
    cropped: { ...cropped, work, batchName, capturedAt: request.capturedAt },
    ...(original ? { original, originalPath: original.absolutePath } : {}),
    metadataPath: sidecarPath,
    croppedPath: request.photoPath,
    ocrMetadataPath: sidecarPath,
    work,
    sidecar: second,
  };
}

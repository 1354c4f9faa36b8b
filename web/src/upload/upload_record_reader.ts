// The upload queue's view of the save folder: every sidecar with a work record as an upload
// record, the snapshot a record needs before its upload, and its committed transitions.
import { error_code_of, make_app_error, to_app_error, type AppError } from '../bridge/app_error';
import type { PhotoStorage } from '../receipts/photo_storage';
import { view_scanned_sidecar } from '../receipts/metadata_scan';
import { has_work_record } from '../receipts/receipt_sidecar';
import { to_recent_photo_record, type RecentPhotoRecord } from '../receipts/recent_photo_record';
import { iso_time_or_null, type ReceiptWorkRecord } from '../receipts/work_record';
import type { UploadEvent } from './upload_state_machine';

export type UploadRecord = RecentPhotoRecord;

export const UPLOAD_LOAD_STOPPED_MESSAGE = '上傳收據清單讀取已停止';
export const MISSING_WORK_MESSAGE = '缺少上傳工作資料';

export interface UploadRecordReader {
  load(): Promise<UploadRecord[]>;
  prepare(record: UploadRecord): Promise<UploadRecord>;
  transition(record: UploadRecord, event: UploadEvent): Promise<UploadRecord>;
}

export function upload_record_key(record: UploadRecord): string {
  return `${record.work.receiptId}:${record.work.contentRevision}`;
}

type ReaderStorage = Pick<PhotoStorage, 'receiptMetadataPages' | 'prepareUploadRecord' | 'transitionReceiptUpload' |
  'markHeldDuplicate'>;

/** The record with another work record and the list fields that derive from it. */
export function with_work(record: UploadRecord, work: ReceiptWorkRecord): UploadRecord {
  return {
    ...record, work, ocrCompleted: work.ocr.status === 'succeeded',
    uploadStatus: work.upload.status === 'disabled' ? null : work.upload.status,
    uploadAttempts: work.upload.attempts, uploadedAt: iso_time_or_null(work.upload.uploadedAt),
  };
}

export class StorageUploadRecordReader implements UploadRecordReader {
  private loadGeneration = 0;

  constructor(
    private readonly storage: ReaderStorage,
    private readonly getSaveDirectory: () => string | null | undefined,
    private readonly onError: (error: AppError) => void,
  ) {}

  async load(): Promise<UploadRecord[]> {
    const generation = ++this.loadGeneration;
    const folder = this.getSaveDirectory();
    if (!folder) return [];
    const isCurrent = () => generation === this.loadGeneration && this.getSaveDirectory() === folder;
    const records: UploadRecord[] = [];
    const parseFailures: AppError[] = [];
    for await (const page of this.storage.receiptMetadataPages(folder, isCurrent)) {
      if (!isCurrent()) break;
      for (const entry of page) {
        // only read: the record built from it is a copy of its own
        const parsed = view_scanned_sidecar(entry);
        if (!parsed.ok) parseFailures.push(parsed.error);
        else if (has_work_record(parsed.value)) records.push(to_recent_photo_record(entry.path, parsed.value));
      }
    }
    for (const failure of parseFailures) this.onError(failure);
    if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', UPLOAD_LOAD_STOPPED_MESSAGE);
    for (const [index, record] of records.entries()) {
      if (record.work.upload.status !== 'duplicate_held' || record.category === 'duplicate') continue;
      records[index] = await this.held_as_duplicate(record);
      if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', UPLOAD_LOAD_STOPPED_MESSAGE);
    }
    return records;
  }

  /** The record re-read and committed with the category "duplicate"; unchanged when that fails. */
  private async held_as_duplicate(record: UploadRecord): Promise<UploadRecord> {
    const sidecarPath = `${record.absolutePath}.json`;
    try {
      const document = await this.storage.markHeldDuplicate(sidecarPath, record.work);
      return document && has_work_record(document) ? to_recent_photo_record(sidecarPath, document) : record;
    } catch (error) {
      // A receipt that moved on meanwhile is read again at the next load.
      if (error_code_of(error) !== 'METADATA_CONFLICT') this.onError(to_app_error(error));
      return record;
    }
  }

  async prepare(record: UploadRecord): Promise<UploadRecord> {
    const prepared = await this.storage.prepareUploadRecord(record);
    return with_work(record, prepared.work);
  }

  async transition(record: UploadRecord, event: UploadEvent): Promise<UploadRecord> {
    const document = await this.storage.transitionReceiptUpload(`${record.absolutePath}.json`, record.work, event);
    if (!has_work_record(document)) throw make_app_error('METADATA_CORRUPT', MISSING_WORK_MESSAGE);
    return to_recent_photo_record(`${record.absolutePath}.json`, document);
  }
}

// An in-memory save folder for the upload queue: sidecars as records moved by the real state
// machine with token checks, and a port whose answers a test scripts or holds back.
import { make_app_error } from '../../src/bridge/app_error';
import { create_work_record, type UploadDestination, type UploadState } from '../../src/receipts/work_record';
import type { RecentPhotoCategory } from '../../src/receipts/recent_photo_record';
import { with_work, type UploadRecord, type UploadRecordReader } from '../../src/upload/upload_record_reader';
import { apply_upload_event, type UploadEvent } from '../../src/upload/upload_state_machine';
import type { UploadPort } from '../../src/upload/upload_port';

export interface RecordSpec {
  category?: RecentPhotoCategory | null;
  batchName?: string | null;
  invoiceNumber?: string | null;
  upload?: Partial<UploadState>;
}

export class MemoryUploadRecords implements UploadRecordReader {
  readonly stored = new Map<string, UploadRecord>();
  loads = 0;

  add(name: string, spec: RecordSpec = {}): UploadRecord {
    const base = create_work_record(`r-${name}`, 'paddleocr');
    const work = { ...base, ocr: { ...base.ocr, status: 'succeeded' as const }, upload: { ...base.upload, ...spec.upload } };
    const path = `/photos/${name}.jpg`;
    const record = with_work({
      absolutePath: path, fileName: `${name}.jpg`, overwritten: false, capturedAt: 0, batchId: null,
      batchName: spec.batchName === undefined ? 'BATCH_A' : spec.batchName, category: spec.category === undefined ? 'valid' : spec.category,
      characterCount: 10, invoiceNumber: spec.invoiceNumber ?? 'AB12345678', invoicePeriod: null, invoiceDate: null,
      ocrCompleted: true, work, uploadStatus: null, uploadAttempts: 0, uploadedAt: null,
    }, work);
    this.stored.set(path, record);
    return structuredClone(record);
  }

  get(name: string): UploadRecord {
    return structuredClone(this.stored.get(`/photos/${name}.jpg`)!);
  }

  upload_of(name: string): UploadState {
    return this.get(name).work.upload;
  }

  edit(name: string, change: (record: UploadRecord) => UploadRecord): void {
    this.stored.set(`/photos/${name}.jpg`, change(this.get(name)));
  }

  async load(): Promise<UploadRecord[]> {
    this.loads += 1;
    await Promise.resolve();
    return [...this.stored.values()].map((record) => structuredClone(record));
  }

  async prepare(record: UploadRecord): Promise<UploadRecord> {
    const stored = this.current(record);
    if (stored.work.snapshotPath === null) {
      this.stored.set(stored.absolutePath, with_work(stored, { ...stored.work, snapshotPath: `${stored.absolutePath}.snapshot` }));
    }
    return with_work(record, structuredClone(this.stored.get(stored.absolutePath)!.work));
  }

  async transition(record: UploadRecord, event: UploadEvent): Promise<UploadRecord> {
    await Promise.resolve();
    const stored = this.current(record);
    const moved = apply_upload_event(stored.work, event);
    if (!moved.ok) throw moved.error;
    if (moved.value === stored.work) return structuredClone(stored);
    const next = with_work(stored, { ...moved.value, metadataVersion: stored.work.metadataVersion + 1 });
    this.stored.set(stored.absolutePath, next);
    return structuredClone(next);
  }

  private current(record: UploadRecord): UploadRecord {
    const stored = this.stored.get(record.absolutePath);
    if (!stored || stored.work.receiptId !== record.work.receiptId || stored.work.contentRevision !== record.work.contentRevision) {
      throw make_app_error('METADATA_CONFLICT', '收據影像已變更');
    }
    return stored;
  }
}

export interface SentUpload {
  destination: UploadDestination;
  snapshotPath: string;
  invoiceNumber: string | null;
  fileName?: string;
}

type Answer = { reject: unknown } | { resolve: unknown };

/** Answers in order from `answers` (default: accepted); `hold()` keeps the next request open. */
export class ScriptedUploadPort implements UploadPort {
  readonly sent: SentUpload[] = [];
  readonly answers: Answer[] = [];
  inFlight = 0;
  maxInFlight = 0;
  private held: (() => void)[] = [];
  private holdNext = false;

  hold(): void {
    this.holdNext = true;
  }

  release(): void {
    for (const open of this.held.splice(0)) open();
  }

  async upload(destination: UploadDestination, snapshotPath: string, invoiceNumber: string | null, fileName?: string): Promise<unknown> {
    this.sent.push({ destination: structuredClone(destination), snapshotPath, invoiceNumber, fileName });
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      if (this.holdNext) {
        this.holdNext = false;
        await new Promise<void>((resolve) => this.held.push(resolve));
      }
      await Promise.resolve();
      const answer = this.answers.shift() ?? { resolve: { ok: true } };
      if ('reject' in answer) throw answer.reject;
      return answer.resolve;
    } finally {
      this.inFlight -= 1;
    }
  }
}

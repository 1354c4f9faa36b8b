// Start-up recovery over the metadata scan: every sidecar without a work record is migrated, the
// recent-photos list is rebuilt from the sidecars, and what needs attention is reported. Recovery
// never deletes anything: a receipt judged "invalid" is kept with its photo, counted and logged;
// removing it is the user's decision.
import { make_app_error, to_app_error } from '../bridge/app_error';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import { legacy_work_builder, type LegacySettings, type LegacyWorkBuilder, type MigrationOutcome } from './legacy_migration';
import {
  is_scan_generation_change, scanned_sidecar_bytes, view_scanned_sidecar, type MetadataScan, type ReceiptSidecarEntry,
} from './metadata_scan';
import { has_work_record, is_settled_sidecar, type ReceiptSidecarWithWork } from './receipt_sidecar';
import type { RepairTarget } from './receipt_persistence';
import { to_recent_photo_record, type RecentPhotoRecord } from './recent_photo_record';
import { derive_repair_target } from './repair_target';
import { retired_outcome_open, type UploadDestination, type WorkReference } from './work_record';

export const MAX_LISTED_ISSUES = 100;
export const MAX_SCAN_ATTEMPTS = 3;
export const YIELD_EVERY = 256;
export const RECOVERY_STOPPED_MESSAGE = '收據復原操作已停止';
const DETAIL_LIMIT = 240;

export type RecoveryIssueKind = 'incomplete' | 'invalid' | 'migration-failed' | 'retired-upload-unknown';

export interface RetiredUploadDetails {
  receiptId: string;
  contentRevision: number;
  requestContext?: UploadDestination;
  operationId: string | null;
  context?: Record<string, string>;
  invoiceNumber: string | null;
  snapshotPath: string | null;
  batchName: string | null;
}

export interface RecoveryIssue {
  metadataPath: string;
  kind: RecoveryIssueKind;
  errorCode: string;
  repairTarget?: RepairTarget;
  retiredUpload?: RetiredUploadDetails;
}

export interface RecoverySummary {
  restored: number;
  migrated: number;
  incomplete: number;
  invalid: number;
  failed: number;
  retiredUploadUnknown: number;
}

export interface RecoveryResult {
  /** Each sidecar the folder's scan listed, with its size: the folder's use of the scan's budgets. */
  sidecarSizes: Map<string, number>;
  records: RecentPhotoRecord[];
  summary: RecoverySummary;
  issues: RecoveryIssue[];
}

/** What recovery needs of photo storage. */
export interface RecoveryStorage {
  receiptMetadataPages(folder: string, isCurrent: () => boolean): MetadataScan;
  supportsReceiptMetadataGeneration(): boolean;
  migrateLegacyReceipt(sidecarPath: string, builder: LegacyWorkBuilder, isCurrent: () => boolean): Promise<MigrationOutcome>;
}

export interface RecoveryDeps {
  storage: RecoveryStorage;
  /** The runtime log's `record`. */
  log?: (event: LogEventInput) => void;
  yieldToEventLoop: () => Promise<void>;
}

interface CollectedEntry {
  path: string;
  bytes: number;
  document?: ReceiptSidecarWithWork;
  /** The document as scanned: in the validating mode when it had a work record, else when it was settled. */
  scanned?: ReceiptSidecarWithWork;
  migrated?: boolean;
  error?: unknown;
}

const cut = (text: string) => (text.length > DETAIL_LIMIT ? `${text.slice(0, DETAIL_LIMIT)}\u2026` : text);
const CONTEXT_KEYS = ['timestamp', 'batchName', 'batchId', 'uploadDestination', 'uploadBaseUrl'] as const;

function retired_upload_details(document: ReceiptSidecarWithWork, entry: WorkReference): RetiredUploadDetails {
  const stored = entry.context as Record<string, unknown> | undefined;
  let context: Record<string, string> | undefined;
  if (stored && typeof stored === 'object') {
    context = {};
    for (const key of CONTEXT_KEYS) {
      const value = stored[key];
      if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') context[key] = cut(String(value));
    }
  }
  const details: RetiredUploadDetails = {
    receiptId: entry.receiptId,
    contentRevision: entry.contentRevision,
    operationId: typeof entry.upload.operationId === 'string' ? cut(entry.upload.operationId) : null,
    invoiceNumber: typeof document['invoiceNumber'] === 'string' ? document['invoiceNumber'] : null,
    snapshotPath: entry.snapshotPath,
    batchName: typeof stored?.['batchName'] === 'string' ? cut(stored['batchName'])
      : typeof document['batchName'] === 'string' ? document['batchName'] : null,
  };
  if (entry.upload.requestContext) details.requestContext = entry.upload.requestContext;
  if (context) details.context = context;
  return details;
}

function is_date_text(value: unknown): boolean {
  return typeof value === 'string' && Number.isFinite(Date.parse(value));
}

export class ReceiptRecovery {
  constructor(private readonly deps: RecoveryDeps) {}

  async recover(
    folder: string, settings: LegacySettings, supportedProviders: readonly string[] | null, isCurrent: () => boolean,
  ): Promise<RecoveryResult> {
    const builder = legacy_work_builder(settings, supportedProviders);
    const check = () => {
      if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', RECOVERY_STOPPED_MESSAGE);
    };
    check();
    const { entries, authoritative, consistent } = await this.collect(folder, builder, isCurrent, check);
    const nativeRuntime = !this.deps.storage.supportsReceiptMetadataGeneration();
    const result: RecoveryResult = {
      sidecarSizes: new Map(entries.map((entry) => [entry.path, entry.bytes])),
      records: [],
      summary: { restored: 0, migrated: 0, incomplete: 0, invalid: 0, failed: 0, retiredUploadUnknown: 0 },
      issues: [],
    };
    const report = (issue: RecoveryIssue) => {
      if (result.issues.length < MAX_LISTED_ISSUES) result.issues.push(issue);
    };
    let processed = 0;
    for (const entry of entries) {
      check();
      processed += 1;
      if (processed % YIELD_EVERY === 0) await this.deps.yieldToEventLoop();
      let document: ReceiptSidecarWithWork | undefined;
      let migrated = false;
      let error: unknown;
      if (entry.error !== undefined && authoritative) {
        error = entry.error;
      } else if (entry.document && (nativeRuntime || authoritative)) {
        document = entry.document;
        migrated = entry.migrated === true;
      } else if (entry.scanned && (authoritative || (nativeRuntime && consistent))) {
        document = entry.scanned;
      } else {
        try {
          const outcome = await this.deps.storage.migrateLegacyReceipt(entry.path, builder, isCurrent);
          document = outcome.document;
          migrated = outcome.migrated;
        } catch (failure) {
          error = failure;
        }
      }
      check();
      if (!document) {
        const code = to_app_error(error).code;
        const invalid = code === 'METADATA_CORRUPT';
        if (invalid) {
          result.summary.invalid += 1;
          this.deps.log?.({ event: 'recovery', phase: 'info', stage: 'invalid_receipt_kept', errorCode: code });
        } else {
          result.summary.failed += 1;
        }
        report({ metadataPath: entry.path, kind: invalid ? 'invalid' : 'migration-failed', errorCode: code });
        continue;
      }
      this.judge(folder, entry.path, document, migrated, result, report);
    }
    return result;
  }

  private judge(
    folder: string, path: string, document: ReceiptSidecarWithWork, migrated: boolean, result: RecoveryResult,
    report: (issue: RecoveryIssue) => void,
  ): void {
    const work = document.work;
    if (migrated) result.summary.migrated += 1;
    if (work.captureStatus === 'incomplete') {
      result.summary.incomplete += 1;
      const repairTarget = derive_repair_target(folder, path, document);
      report({ metadataPath: path, kind: 'incomplete', errorCode: 'STORAGE_ABORTED', ...(repairTarget ? { repairTarget } : {}) });
    }
    if (document['timestamp'] !== undefined && !is_date_text(document['timestamp'])) {
      result.summary.invalid += 1;
      this.deps.log?.({ event: 'recovery', phase: 'info', stage: 'invalid_receipt_kept', errorCode: 'METADATA_CORRUPT' });
      report({ metadataPath: path, kind: 'invalid', errorCode: 'METADATA_CORRUPT' });
    }
    if (work.ocr.status === 'failed' || work.upload.status === 'failed') {
      result.summary.failed += 1;
      const code = (work.ocr.status === 'failed' ? work.ocr.lastErrorCode : null) ??
        (work.upload.status === 'failed' ? work.upload.lastErrorCode : null) ?? 'UNKNOWN';
      report({ metadataPath: path, kind: 'migration-failed', errorCode: code });
    }
    for (const retired of document.retiredUploads ?? []) {
      if (!retired_outcome_open(retired)) continue;
      result.summary.retiredUploadUnknown += 1;
      report({
        metadataPath: path, kind: 'retired-upload-unknown', errorCode: 'UPLOAD_OUTCOME_UNKNOWN',
        retiredUpload: retired_upload_details(document, retired),
      });
    }
    result.records.push(to_recent_photo_record(path, document));
    result.summary.restored += 1;
  }

  /** The scanned entries, with each one's migration (or its failure); repeats a scan that saw a change. */
  private async collect(
    folder: string, builder: LegacyWorkBuilder, isCurrent: () => boolean, check: () => void,
  ): Promise<{ entries: CollectedEntry[]; authoritative: boolean; consistent: boolean }> {
    const validating = this.deps.storage.supportsReceiptMetadataGeneration();
    for (let attempt = 1; ; attempt += 1) {
      const entries: CollectedEntry[] = [];
      try {
        const scan = this.deps.storage.receiptMetadataPages(folder, isCurrent);
        let step = await scan.next();
        while (!step.done) {
          for (const scanned of step.value) {
            check();
            const collected = await this.collect_entry(scanned, validating, builder, isCurrent);
            entries.push({ ...collected, bytes: scanned_sidecar_bytes(scanned) });
            if (validating && entries.length % YIELD_EVERY === 0) await this.deps.yieldToEventLoop();
          }
          step = await scan.next();
        }
        return { entries, authoritative: step.value.authoritative, consistent: step.value.consistent };
      } catch (error) {
        if (!is_scan_generation_change(error)) throw error;
        if (attempt >= MAX_SCAN_ATTEMPTS) return { entries, authoritative: false, consistent: false };
      }
    }
  }

  private async collect_entry(
    scanned: ReceiptSidecarEntry, validating: boolean, builder: LegacyWorkBuilder, isCurrent: () => boolean,
  ): Promise<Omit<CollectedEntry, 'bytes'>> {
    // Recovery only reads the document (its records are built anew), so a shared scan's frozen
    // document is taken without a copy.
    const parsed = view_scanned_sidecar(scanned);
    if (validating) {
      if (!parsed.ok) return { path: scanned.path, error: parsed.error };
      if (has_work_record(parsed.value)) return { path: scanned.path, scanned: parsed.value };
    } else if (parsed.ok && is_settled_sidecar(parsed.value)) {
      // Taken from the scan once the scan turns out consistent; read on its own otherwise.
      return { path: scanned.path, scanned: parsed.value };
    }
    try {
      const outcome = await this.deps.storage.migrateLegacyReceipt(scanned.path, builder, isCurrent);
      return { path: scanned.path, document: outcome.document, migrated: outcome.migrated };
    } catch (error) {
      if (to_app_error(error).code === 'STORAGE_ABORTED' && !isCurrent()) throw error;
      return { path: scanned.path, error };
    }
  }
}

// Proves, inside the transaction that would delete, which snapshots of the browser store a
// sidecar still names. It never deletes anything: every doubt (a limit, an unknown shape, a
// malformed record or path) is a counted issue that makes the audit incomplete, and callers
// delete only after a complete audit.
import { is_well_formed_photo_path, is_well_formed_sidecar_path, photo_mime_type } from '../receipts/photo_names';
import { Stores } from './browser_database';
import { walk_store } from './idb_transaction';
import { is_snapshot_location, parse_snapshot_path } from './snapshot_path';
import { AuditLimits, extract_snapshot_references, type ExtractionIssue } from './snapshot_references';
import { strict_utf8, stored_size, well_formed_record } from './stored_record';

export type AuditIssue = ExtractionIssue | 'SNAPSHOT_RECORD_INVALID' | 'SNAPSHOT_REFERENCE_MISSING';

export interface StoreAuditReport {
  scope: 'persistent-references';
  snapshotCount: number;
  snapshotBytes: number;
  referencedCount: number;
  unreferencedCount: number;
  complete: boolean;
  issues: { code: AuditIssue; count: number }[];
}

export interface StoreAudit {
  report: StoreAuditReport;
  referenced: Set<string>;
}

const WALK_BATCH = 256;
// Photos are whole images: few at a time keeps the walk's memory to a few of them.
const PHOTO_WALK_BATCH = 16;

/** The budgets one audit spends; the store's own are `AuditLimits`. */
export type AuditBudgets = Record<'records' | 'references' | 'sidecarBytes' | 'recordBytes' | 'totalBytes', number>;

class AuditWalk {
  constructor(private readonly limits: AuditBudgets) {}

  readonly issues = new Map<AuditIssue, number>();
  readonly snapshots = new Set<string>();
  readonly referenced = new Set<string>();
  snapshotBytes = 0;
  records = 0;
  totalBytes = 0;
  references = 0;
  ended = false;

  count(code: AuditIssue, times = 1): void {
    this.issues.set(code, (this.issues.get(code) ?? 0) + times);
  }

  end(code: AuditIssue): false {
    this.count(code);
    this.ended = true;
    return false;
  }

  /**
   * The checks every record passes; false ends the walk. As in the native audit, the record and
   * byte budgets count the sidecars read; a photo only has to fit one record.
   */
  admit(key: IDBValidKey, value: unknown, sidecar: boolean): boolean {
    if (sidecar) {
      this.records += 1;
      if (this.records > this.limits.records) return this.end('SNAPSHOT_AUDIT_LIMIT');
    }
    if (typeof key !== 'string' || key === '' || key.length > AuditLimits.pathChars ||
      typeof value !== 'object' || value === null) {
      return this.end('SNAPSHOT_RECORD_INVALID');
    }
    const size = stored_size(value);
    if (sidecar) this.totalBytes += size;
    if (size > this.limits.recordBytes || this.totalBytes > this.limits.totalBytes ||
      (sidecar && size > this.limits.sidecarBytes)) {
      return this.end('SNAPSHOT_AUDIT_LIMIT');
    }
    return true;
  }

  photo(key: IDBValidKey, value: unknown): boolean {
    if (!this.admit(key, value, false)) return false;
    const record = well_formed_record(key, value);
    if (!record) return this.end('SNAPSHOT_RECORD_INVALID');
    if (is_snapshot_location(record.path)) {
      const name = parse_snapshot_path(record.path);
      if (!name || name.mimeType !== record.mimeType) this.count('SNAPSHOT_RECORD_INVALID');
      else if (this.snapshots.size >= this.limits.records) return this.end('SNAPSHOT_AUDIT_LIMIT');
      else {
        this.snapshots.add(record.path);
        this.snapshotBytes += record.bytes.byteLength;
      }
    } else if (!is_well_formed_photo_path(record.path) || photo_mime_type(record.path) !== record.mimeType) {
      this.count('SNAPSHOT_RECORD_INVALID');
    }
    return true;
  }

  sidecar(key: IDBValidKey, value: unknown): boolean {
    if (!this.admit(key, value, true)) return false;
    const record = well_formed_record(key, value);
    if (!record) return this.end('SNAPSHOT_RECORD_INVALID');
    if (!is_well_formed_sidecar_path(record.path) || record.mimeType !== 'application/json') {
      this.count('SNAPSHOT_RECORD_INVALID');
      return true;
    }
    const text = strict_utf8(record.bytes);
    if (text === null) {
      this.count('METADATA_CORRUPT');
      return true;
    }
    const found = extract_snapshot_references(text, this.limits.references - this.references);
    for (const code of found.issues) this.count(code);
    this.references += found.references.length;
    for (const reference of found.references) {
      const name = parse_snapshot_path(reference.path);
      if (!name || (reference.token && (name.receiptId !== reference.token.receiptId ||
        name.contentRevision !== reference.token.contentRevision))) {
        this.count('SNAPSHOT_REFERENCE_INVALID');
      } else {
        this.referenced.add(reference.path);
      }
    }
    if (found.issues.includes('SNAPSHOT_AUDIT_LIMIT')) {
      this.ended = true;
      return false;
    }
    return true;
  }
}

/** The audit over an open transaction that spans the photo, sidecar and meta stores. */
export async function audit_store(
  tx: IDBTransaction, ranges: typeof IDBKeyRange, limits: AuditBudgets = AuditLimits,
): Promise<StoreAudit> {
  const walk = new AuditWalk(limits);
  const photos = tx.objectStore(Stores.photos);
  const sidecars = tx.objectStore(Stores.metadata);
  const meta = tx.objectStore(Stores.meta);
  if (photos.keyPath !== 'path' || sidecars.keyPath !== 'path' || meta.keyPath !== 'key') {
    walk.end('SNAPSHOT_RECORD_INVALID');
  }
  if (!walk.ended) await walk_store(photos, ranges, PHOTO_WALK_BATCH, (key, value) => walk.photo(key, value));
  if (!walk.ended) await walk_store(sidecars, ranges, WALK_BATCH, (key, value) => walk.sidecar(key, value));
  let referencedCount = 0;
  for (const path of walk.referenced) {
    if (walk.snapshots.has(path)) referencedCount += 1;
    else walk.count('SNAPSHOT_REFERENCE_MISSING');
  }
  const complete = walk.issues.size === 0;
  return {
    report: {
      scope: 'persistent-references',
      snapshotCount: walk.snapshots.size,
      snapshotBytes: walk.snapshotBytes,
      referencedCount,
      unreferencedCount: complete ? walk.snapshots.size - referencedCount : 0,
      complete,
      issues: [...walk.issues].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([code, count]) => ({ code, count })),
    },
    referenced: walk.referenced,
  };
}

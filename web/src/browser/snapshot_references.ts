// The snapshot paths one sidecar text names, found strictly: a shape this reader does not fully
// understand could hide a reference, so it makes the answer incomplete and the snapshots stay.
// After a shape issue the later steps still run, so every reference that can be found is listed.
import { parse_receipt_sidecar } from '../receipts/receipt_sidecar';
import { check_work_token, type WorkToken } from '../receipts/work_record';
import {
  absent_null_or, is_finite, is_known_dimensions, is_known_geometry, is_known_ocr_result, is_known_retired_upload,
  is_known_work_record, is_text, NumberKeys, SidecarKeys, TextKeys, type Fields,
} from '../receipts/sidecar_members';
import { scan_json_structure } from './json_structure';
import { MAX_AUDIT_PATH_CHARS } from './snapshot_path';

export const AuditLimits = {
  records: 10_000,
  references: 10_000,
  sidecarBytes: 1024 * 1024,
  recordBytes: 16 * 1024 * 1024,
  totalBytes: 64 * 1024 * 1024,
  pathChars: MAX_AUDIT_PATH_CHARS,
  depth: 64,
} as const;

export type ExtractionIssue =
  | 'SNAPSHOT_AUDIT_LIMIT' | 'SNAPSHOT_REFERENCE_UNSUPPORTED' | 'SNAPSHOT_REFERENCE_INVALID' | 'METADATA_CORRUPT';

export interface SnapshotReference {
  path: string;
  /** Only for references owned by a work record or a retired upload. */
  token?: WorkToken;
}

export interface ReferenceExtraction {
  references: SnapshotReference[];
  complete: boolean;
  /** Distinct codes, in the order first found. */
  issues: ExtractionIssue[];
}

class Extraction {
  readonly references: SnapshotReference[] = [];
  readonly issues: ExtractionIssue[] = [];

  constructor(private readonly budget: number) {}

  issue(code: ExtractionIssue): void {
    if (!this.issues.includes(code)) this.issues.push(code);
  }

  remaining(): number {
    return this.budget - this.references.length;
  }

  /** A reference from a value that may be null (`nullable`) or must be a path. */
  add(path: unknown, nullable: boolean, token?: WorkToken): void {
    if (path === null && nullable) return;
    if (typeof path !== 'string' || path === '' || path.length > AuditLimits.pathChars || path.includes('\0')) {
      this.issue('SNAPSHOT_REFERENCE_INVALID');
      return;
    }
    if (this.remaining() <= 0) {
      this.issue('SNAPSHOT_AUDIT_LIMIT');
      return;
    }
    this.references.push(token ? { path, token } : { path });
  }

  result(): ReferenceExtraction {
    return { references: this.references, complete: this.issues.length === 0, issues: this.issues };
  }
}

const token_of = (value: Fields): WorkToken =>
  ({ receiptId: value['receiptId'] as string, contentRevision: value['contentRevision'] as number });

export function extract_snapshot_references(text: string, budget: number = AuditLimits.references): ReferenceExtraction {
  const found = new Extraction(Number.isSafeInteger(budget) && budget >= 0 ? budget : 0);
  if (typeof text !== 'string' || text.length > AuditLimits.sidecarBytes || !Number.isSafeInteger(budget) || budget < 0) {
    found.issue('SNAPSHOT_AUDIT_LIMIT');
    return found.result();
  }
  const parsed = parse_receipt_sidecar(text);
  const work = parsed.ok ? parsed.value.work : undefined;
  if (!parsed.ok || (work !== undefined && !check_work_token(work).ok)) {
    found.issue('METADATA_CORRUPT');
    return found.result();
  }
  const structure = scan_json_structure(text, AuditLimits.depth);
  if (structure !== 'ok') {
    found.issue(structure === 'too-deep' ? 'SNAPSHOT_AUDIT_LIMIT' : 'SNAPSHOT_REFERENCE_UNSUPPORTED');
    return found.result();
  }
  const document = parsed.value as Fields;
  const unsupported = () => found.issue('SNAPSHOT_REFERENCE_UNSUPPORTED');

  if (!Object.keys(document).every((key) => SidecarKeys.has(key)) ||
    !TextKeys.every((key) => absent_null_or(document[key], is_text)) ||
    !NumberKeys.every((key) => absent_null_or(document[key], is_finite))) {
    unsupported();
  }

  if (work !== undefined) {
    if (!is_known_work_record(work)) unsupported();
    found.add(work.snapshotPath, true, token_of(work as unknown as Fields));
  }

  const retiredSnapshots = document['retiredSnapshots'];
  if (retiredSnapshots !== undefined) {
    if (!Array.isArray(retiredSnapshots)) found.issue('SNAPSHOT_REFERENCE_INVALID');
    else if (retiredSnapshots.length > found.remaining()) found.issue('SNAPSHOT_AUDIT_LIMIT');
    else for (const path of retiredSnapshots) found.add(path, false);
  }

  // Already checked to be an array of well-formed entries by the sidecar parse.
  const retiredUploads = document['retiredUploads'] as Fields[] | undefined;
  if (retiredUploads !== undefined) {
    if (retiredUploads.length > found.remaining()) found.issue('SNAPSHOT_AUDIT_LIMIT');
    for (const entry of retiredUploads) {
      if (!is_known_retired_upload(entry)) unsupported();
      found.add(entry['snapshotPath'], true, token_of(entry));
    }
  }

  if (!absent_null_or(document['geometry'], is_known_geometry) ||
    !absent_null_or(document['sourceDimensions'], is_known_dimensions) ||
    !absent_null_or(document['ocr'], is_known_ocr_result)) {
    unsupported();
  }
  return found.result();
}

// The audit's planted stores and the reports they must give: one table that the fake-indexeddb
// unit tests and the Chromium page (real IndexedDB) both run, so neither can drift from the other.
import type { StoredRecord } from '../../src/browser/browser_database';
import { create_work_record } from '../../src/receipts/work_record';
import { json_record, photo_record } from './stored_records';

const uuid = (n: number) => `0000abcd-0000-4000-8000-${String(n).padStart(12, '0')}`;
const snap = (n: number, id = 'r-1', revision = 1) => `browser://work/${id}/${revision}/${uuid(n)}.jpg`;
export const AUDIT_PHOTO = 'browser://photos/20250102_110405.jpg';
export const AUDIT_SIDECAR = `${AUDIT_PHOTO}.json`;
const PHOTO = AUDIT_PHOTO;
const SIDECAR = AUDIT_SIDECAR;

const sidecar = (snapshotPath: string | null, extra: Record<string, unknown> = {}) =>
  json_record(SIDECAR, JSON.stringify({ ...extra, work: { ...create_work_record('r-1', 'none'), snapshotPath } }));

export interface AuditCase {
  name: string;
  photos: StoredRecord[] | unknown[];
  sidecars: StoredRecord[] | unknown[];
  report: Record<string, unknown>;
}

const ok = (snapshotCount: number, snapshotBytes: number, referencedCount: number) => ({
  scope: 'persistent-references', snapshotCount, snapshotBytes, referencedCount,
  unreferencedCount: snapshotCount - referencedCount, complete: true, issues: [],
});
export const incomplete_report = (fields: Record<string, unknown>, issues: [string, number][]) => ({
  unreferencedCount: 0, complete: false, issues: issues.map(([code, count]) => ({ code, count })), ...fields,
});
const incomplete = incomplete_report;

export const AuditCases: AuditCase[] = [
  { name: 'an empty store', photos: [], sidecars: [], report: ok(0, 0, 0) },
  { name: 'one referenced and one unreferenced snapshot', photos: [photo_record(PHOTO), photo_record(snap(1), [1, 2]), photo_record(snap(2), [1])],
    sidecars: [sidecar(snap(1))], report: ok(2, 3, 1) },
  { name: 'a reference to a missing snapshot', photos: [photo_record(snap(1))], sidecars: [sidecar(snap(2))],
    report: incomplete({ snapshotCount: 1, referencedCount: 0 }, [['SNAPSHOT_REFERENCE_MISSING', 1]]) },
  { name: 'a work record naming another receipt\'s snapshot', photos: [photo_record(snap(1, 'r-2'))], sidecars: [sidecar(snap(1, 'r-2'))],
    report: incomplete({ snapshotCount: 1, referencedCount: 0 }, [['SNAPSHOT_REFERENCE_INVALID', 1]]) },
  { name: 'a reference that is not a snapshot path', photos: [], sidecars: [sidecar(null, { retiredSnapshots: ['/home/u/receipt-work/a.jpg'] })],
    report: incomplete({ snapshotCount: 0, referencedCount: 0 }, [['SNAPSHOT_REFERENCE_INVALID', 1]]) },
  { name: 'a snapshot path with revision "01"', photos: [], sidecars: [sidecar(null, { retiredSnapshots: [`browser://work/r-1/01/${uuid(1)}.jpg`] })],
    report: incomplete({ snapshotCount: 0 }, [['SNAPSHOT_REFERENCE_INVALID', 1]]) },
  { name: 'a snapshot stored with the wrong type', photos: [{ ...photo_record(snap(1)), mimeType: 'image/png' }], sidecars: [],
    report: incomplete({ snapshotCount: 0 }, [['SNAPSHOT_RECORD_INVALID', 1]]) },
  { name: 'a photo with a malformed path', photos: [photo_record('browser://photos/../a.jpg'), photo_record(snap(1))], sidecars: [],
    report: incomplete({ snapshotCount: 1 }, [['SNAPSHOT_RECORD_INVALID', 1]]) },
  { name: 'a record with an unknown key', photos: [{ ...photo_record(PHOTO), note: 1 }, photo_record(snap(1))], sidecars: [],
    report: incomplete({ snapshotCount: 0 }, [['SNAPSHOT_RECORD_INVALID', 1]]) },
  { name: 'a record without bytes', photos: [{ path: PHOTO, mimeType: 'image/jpeg', capturedAt: 0 }], sidecars: [],
    report: incomplete({ snapshotCount: 0 }, [['SNAPSHOT_RECORD_INVALID', 1]]) },
  { name: 'a sidecar that is not UTF-8', photos: [photo_record(snap(1))], sidecars: [json_record(SIDECAR, new Uint8Array([0xff]))],
    report: incomplete({ snapshotCount: 1, referencedCount: 0 }, [['METADATA_CORRUPT', 1]]) },
  { name: 'a sidecar of an unknown shape still lists what it names', photos: [photo_record(snap(1))], sidecars: [sidecar(snap(1), { extra: true })],
    report: incomplete({ snapshotCount: 1, referencedCount: 1 }, [['SNAPSHOT_REFERENCE_UNSUPPORTED', 1]]) },
  { name: 'a sidecar record above 1 MiB', photos: [photo_record(snap(1))],
    sidecars: [json_record(SIDECAR, `{"ocrText":"${'x'.repeat(1024 * 1024)}"}`)],
    report: incomplete({ snapshotCount: 1, referencedCount: 0 }, [['SNAPSHOT_AUDIT_LIMIT', 1]]) },
  { name: 'a sidecar with 10001 retired snapshots', photos: [photo_record(snap(1))],
    sidecars: [sidecar(null, { retiredSnapshots: Array.from({ length: 10_001 }, () => snap(1)) })],
    report: incomplete({ snapshotCount: 1, referencedCount: 0 }, [['SNAPSHOT_AUDIT_LIMIT', 1]]) },
  { name: 'a sidecar under a name that is not a photo\'s', photos: [], sidecars: [json_record('browser://photos/a.txt.json', '{}')],
    report: incomplete({ snapshotCount: 0 }, [['SNAPSHOT_RECORD_INVALID', 1]]) },
];

export function audit_case(name: string): AuditCase {
  const found = AuditCases.find((c) => c.name === name);
  if (!found) throw new Error(`no audit case named ${name}`);
  return found;
}

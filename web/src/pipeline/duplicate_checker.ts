// Whether a classified receipt repeats an invoice already photographed in the current batch or,
// with the wider scope, already in a remote batch. A local match needs the same invoice number
// and, when the receipt names one, the same period (or date): invoice numbers repeat across periods.
import type { AppSettings } from '../settings/app_settings';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState, DuplicateAlert } from '../state/app_state';

export type DuplicateMatch =
  | { kind: 'local'; invoiceNumber: string; matchedPath: string; matchedFileName: string }
  | { kind: 'remote'; invoiceNumber: string; matchedBatchNo: string };

export type DuplicateSettings = Pick<AppSettings, 'duplicateCheck' | 'duplicateCheckRemote' | 'currentBatchName'>;

export interface DuplicateCheckerDeps {
  getSettings: () => DuplicateSettings;
  /** The recent photos, and during start-up also the records published but not yet listed. */
  getCandidates: () => readonly RecentPhotoRecord[];
}

const empty_batch = (name: string | null | undefined) => name === null || name === undefined || name === '';

function same_batch(a: string | null | undefined, b: string | null | undefined): boolean {
  return a === b || (empty_batch(a) && empty_batch(b));
}

function period_key(record: Pick<RecentPhotoRecord, 'invoicePeriod' | 'invoiceDate'>): string | null {
  const period = record.invoicePeriod?.trim();
  if (period) return period;
  const date = record.invoiceDate?.trim();
  return date ? date : null;
}

export class DuplicateChecker {
  constructor(private readonly deps: DuplicateCheckerDeps) {}

  check(record: RecentPhotoRecord): DuplicateMatch | null {
    const settings = this.deps.getSettings();
    const invoiceNumber = record.invoiceNumber;
    if (!settings.duplicateCheck.enabled || !invoiceNumber) return null;
    if (record.category !== 'valid' && record.category !== 'suspect') return null;
    if (record.work.upload.status === 'duplicate_held') return null;

    const key = period_key(record);
    const local = this.deps.getCandidates().find((candidate) =>
      candidate.absolutePath !== record.absolutePath && !!candidate.invoiceNumber &&
      same_batch(candidate.batchName, settings.currentBatchName) && candidate.invoiceNumber === invoiceNumber &&
      (key === null || period_key(candidate) === key));
    if (local) return { kind: 'local', invoiceNumber, matchedPath: local.absolutePath, matchedFileName: local.fileName };

    if (settings.duplicateCheck.scope !== 'all-batches') return null;
    const remote = settings.duplicateCheckRemote.batches.find((batch) => batch.documentNumbers.includes(invoiceNumber));
    return remote ? { kind: 'remote', invoiceNumber, matchedBatchNo: remote.batchNo } : null;
  }
}

export interface DuplicateAlertChange {
  duplicateAlerts: DuplicateAlert[];
  duplicateHighlight: AppState['duplicateHighlight'];
}

/**
 * The alerts after a match: one alert per receipt however often it is classified again, and for
 * a local match the matched photo highlighted. Null when the receipt already has its alert.
 */
export function add_duplicate_alert(
  state: Pick<AppState, 'duplicateAlerts' | 'duplicateHighlight'>, record: RecentPhotoRecord, match: DuplicateMatch,
  counter: () => number, now: number,
): DuplicateAlertChange | null {
  if (state.duplicateAlerts.some((alert) => alert.receiptPath === record.absolutePath)) return null;
  const alert: DuplicateAlert = {
    id: String(counter()), receiptPath: record.absolutePath, fileName: record.fileName, invoiceNumber: match.invoiceNumber,
    kind: match.kind,
    matchedPath: match.kind === 'local' ? match.matchedPath : null,
    matchedFileName: match.kind === 'local' ? match.matchedFileName : null,
    matchedBatchNo: match.kind === 'remote' ? match.matchedBatchNo : null,
    createdAt: now,
  };
  return {
    duplicateAlerts: [...state.duplicateAlerts, alert],
    duplicateHighlight: match.kind === 'local' ? { receiptPath: match.matchedPath, nonce: counter() } : state.duplicateHighlight,
  };
}

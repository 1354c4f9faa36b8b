// Uploads that a former version left with an unknown outcome: once logged in, each is looked up
// among the documents of its batch and settled as uploaded, uploaded again from its snapshot,
// or confirmed as not uploaded (the photo stays).
import type { RecoveryIssue, RetiredUploadDetails } from '../receipts/receipt_recovery';
import type { UploadRequestOptions, WorkToken } from '../receipts/work_record';
import type { AppStateStore } from '../state/app_state_store';
import type { StartupState } from '../state/app_state';
import { batch_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import { document_numbers_of } from './remote_batch_answers';
import type { Clock } from '../platform/clock';
import type { IntentNotices, IntentSettings } from './intent_support';

export interface RetiredSettlementHost {
  readonly ready: boolean;
  canUpload(): boolean;
}

export interface RetiredSettlementDependencies {
  store: Pick<AppStateStore, 'getState' | 'setStartup'>;
  notifications: IntentNotices;
  settings: Pick<IntentSettings, 'getSettings'>;
  settleRetiredUploadOutcome?: (metadataPath: string, token: WorkToken, outcome: 'uploaded' | 'failed') => Promise<unknown>;
  listRemoteBatchDocuments?: (baseUrl: string, batchNo: string, devLogPrefix: string) => Promise<unknown>;
  uploadRetiredSnapshot?: (baseUrl: string, batchNo: string, filePath: string, invoiceNumber: string,
    realtime?: UploadRequestOptions) => Promise<unknown>;
  clock: Pick<Clock, 'now'>;
}

type Settlement = 'confirmed' | 'reuploaded' | 'not_uploaded';
type RetiredIssue = RecoveryIssue & { retiredUpload: RetiredUploadDetails };

function retired_issues(startup: StartupState): RetiredIssue[] {
  return (startup.issues ?? []).filter((issue): issue is RetiredIssue => {
    const candidate = issue as Partial<RecoveryIssue> | null;
    return typeof candidate === 'object' && candidate !== null && candidate.kind === 'retired-upload-unknown' &&
      typeof candidate.retiredUpload === 'object' && candidate.retiredUpload !== null;
  });
}

const same_issue = (a: unknown, b: RetiredIssue) => {
  const issue = a as Partial<RecoveryIssue> | null;
  return issue?.kind === b.kind && issue.metadataPath === b.metadataPath &&
    issue.retiredUpload?.receiptId === b.retiredUpload.receiptId &&
    issue.retiredUpload?.contentRevision === b.retiredUpload.contentRevision;
};

/** A summary count lowered by the settled issues, never below 0. */
export function lowered(count: unknown, by: number): number {
  return typeof count === 'number' && Number.isFinite(count) ? Math.max(0, count - by) : 0;
}

function settlement_text(counts: Record<Settlement, number>): string {
  const parts = [
    counts.confirmed > 0 ? `確認已上傳 ${counts.confirmed} 張` : '',
    counts.reuploaded > 0 ? `已補上傳 ${counts.reuploaded} 張` : '',
    counts.not_uploaded > 0 ? `確認未上傳 ${counts.not_uploaded} 張（照片已保留）` : '',
  ].filter((part) => part !== '');
  return `舊版上傳結果已自動核銷：${parts.join('、')}。`;
}

export class RetiredUploadSettlement {
  constructor(
    private readonly host: RetiredSettlementHost,
    private readonly deps: RetiredSettlementDependencies,
  ) {}

  async settleRetiredUploadUnknowns(): Promise<void> {
    const { settleRetiredUploadOutcome: settle, listRemoteBatchDocuments: listDocuments } = this.deps;
    const settings = this.deps.settings.getSettings();
    if (!this.host.ready || !this.host.canUpload() || !settings.uploadEnabled || !settings.uploadCredentialConfigured ||
        !settle || !listDocuments) {
      return;
    }
    const documents = new Map<string, Promise<ReadonlySet<string> | null>>();
    const documents_of = (baseUrl: string, batchNo: string) => {
      const key = JSON.stringify([baseUrl, batchNo]);
      let known = documents.get(key);
      if (!known) {
        known = listDocuments(baseUrl, batchNo, batch_dev_log_prefix(this.deps.clock.now()))
          .then((answer) => new Set(document_numbers_of(answer)), () => null);
        documents.set(key, known);
      }
      return known;
    };
    const settled: RetiredIssue[] = [];
    const counts: Record<Settlement, number> = { confirmed: 0, reuploaded: 0, not_uploaded: 0 };
    for (const issue of retired_issues(this.deps.store.getState().startup)) {
      const retired = issue.retiredUpload;
      // A stored destination is where the attempt may have arrived, whether or not it was a
      // real-time one: that service's batch is the one to look in and to upload to.
      const context = retired.requestContext;
      const realtime = context?.realtime ?? null;
      const baseUrl = context ? context.baseUrl : settings.uploadBaseUrl;
      const batchNo = context ? context.batchNo : retired.batchName ?? settings.currentBatchName;
      const invoiceNumber = retired.invoiceNumber;
      if (!batchNo || !invoiceNumber) continue;
      const known = await documents_of(baseUrl, batchNo);
      if (known === null) continue;
      let outcome: Settlement = 'not_uploaded';
      if (known.has(invoiceNumber)) {
        outcome = 'confirmed';
      } else if (retired.snapshotPath && this.deps.uploadRetiredSnapshot) {
        try {
          await this.deps.uploadRetiredSnapshot(baseUrl, batchNo, retired.snapshotPath, invoiceNumber, realtime ?? undefined);
          outcome = 'reuploaded';
        } catch {
          outcome = 'not_uploaded';
        }
      }
      const token = { receiptId: retired.receiptId, contentRevision: retired.contentRevision };
      try {
        await settle(issue.metadataPath, token, outcome === 'not_uploaded' ? 'failed' : 'uploaded');
      } catch {
        continue;
      }
      settled.push(issue);
      counts[outcome] += 1;
    }
    if (settled.length === 0) return;
    const startup = this.deps.store.getState().startup;
    const issues = (startup.issues ?? []).filter((issue) => !settled.some((done) => same_issue(issue, done)));
    const recovery = startup.recovery === null ? null : {
      ...startup.recovery,
      retiredUploadUnknown: lowered(startup.recovery['retiredUploadUnknown'], settled.length),
    };
    this.deps.store.setStartup({ ...startup, issues, recovery });
    this.deps.notifications.notifySuccess(settlement_text(counts));
  }
}

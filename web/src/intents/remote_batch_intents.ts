// The remote batches: syncing and refreshing the saved list, choosing a batch as the upload
// target (with its document numbers for the duplicate check), creating one, and today's batch.
// A listing that answers after the list was cleared, the address changed or a later choice was
// made is dropped: it would bring back batches of an account or a choice that is gone.
import { make_app_error } from '../bridge/app_error';
import { batch_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import { today_batch_name } from '../invoice/batch_name';
import type { Clock } from '../platform/clock';
import { local_date_key } from '../platform/local_date';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { PartialSettings } from '../settings/app_settings';
import { latest_remote_batch_time, merge_remote_batches, remote_batches_created_after } from './remote_batch_list';
import { document_numbers_of, remote_batches_of } from './remote_batch_answers';
import type { AppStateStore } from '../state/app_state_store';
import {
  failure_message, save_settings, type IntentDiagnostics, type IntentNotices,
  type IntentSettings,
} from './intent_support';

export const REMOTE_BATCH_UNAVAILABLE_MESSAGE = '此環境不支援遠端批次查詢';

export interface RemoteBatchServices {
  listRemoteBatches?: (baseUrl: string, createdAfter: string | null, devLogPrefix: string) => Promise<unknown>;
  listRemoteBatchDocuments?: (baseUrl: string, batchNo: string, devLogPrefix: string) => Promise<unknown>;
}

export interface RemoteBatchIntentHost {
  readonly ready: boolean;
  canUpload(): boolean;
}

export interface RemoteBatchIntentDependencies extends IntentDiagnostics {
  store: Pick<AppStateStore, 'setSettings'>;
  notifications: IntentNotices;
  settings: IntentSettings;
  services: RemoteBatchServices;
  persistSettings(partial: PartialSettings): Promise<boolean>;
  clock: Pick<Clock, 'now'>;
  /** The statistics bar's counts of a batch's records (the batch views compute them). */
  batchStatistics?: (batchName: string, records: readonly RecentPhotoRecord[]) => unknown;
  getRecentPhotos?: () => readonly RecentPhotoRecord[];
}

const unavailable = () => make_app_error('REMOTE_BATCH_UNAVAILABLE', REMOTE_BATCH_UNAVAILABLE_MESSAGE);

export class RemoteBatchIntents {
  private syncingRemoteBatches = false;
  /** Raised whenever the saved list is cleared; a listing begun before is stale. */
  private listGeneration = 0;
  /** Raised by every choice of the target batch; a document listing begun before is stale. */
  private selectionGeneration = 0;

  constructor(
    private readonly host: RemoteBatchIntentHost,
    private readonly deps: RemoteBatchIntentDependencies,
  ) {}

  async syncRemoteBatches(): Promise<void> {
    if (!this.online() || this.syncingRemoteBatches) return;
    this.syncingRemoteBatches = true;
    const current = this.list_context();
    try {
      const batches = merge_remote_batches([], remote_batches_of(await this.list(null)));
      if (!current()) return;
      await save_settings(this.deps.settings, this.deps.store, {
        remoteBatches: batches, remoteBatchesUpdatedAt: latest_remote_batch_time(batches),
      });
      this.deps.notifications.notifySuccess(`遠端批次已同步（共 ${batches.length} 個批次）`);
    } catch (error) {
      if (!current()) return;
      await this.clear_quietly();
      this.deps.notifications.notifyWarning(`遠端批次同步失敗：${failure_message(error)}。本地批次資料已清空`);
    } finally {
      this.syncingRemoteBatches = false;
    }
  }

  async refreshRemoteBatches(): Promise<void> {
    if (!this.online()) return;
    const current = this.list_context();
    try {
      const createdAfter = remote_batches_created_after(this.deps.settings.getSettings().remoteBatchesUpdatedAt);
      const fetched = remote_batches_of(await this.list(createdAfter));
      if (!current()) return;
      // Merged into the list as saved now, so a refresh that overlapped another loses nothing.
      const batches = merge_remote_batches(this.deps.settings.getSettings().remoteBatches, fetched);
      await save_settings(this.deps.settings, this.deps.store, {
        remoteBatches: batches, remoteBatchesUpdatedAt: latest_remote_batch_time(batches),
      });
    } catch (error) {
      if (current()) this.deps.notifications.notifyWarning(`遠端批次同步失敗：${failure_message(error)}`);
    }
  }

  async selectRemoteBatch(batchNo: string): Promise<void> {
    const chosen = batchNo.trim();
    if (!this.online() || chosen === '') return;
    const generation = ++this.selectionGeneration;
    const current = this.list_context();
    try {
      const documentNumbers = await this.documents(chosen);
      if (!current() || generation !== this.selectionGeneration) return;
      await save_settings(this.deps.settings, this.deps.store, {
        selectedBatchNo: chosen, selectedBatchDocumentNumbers: documentNumbers, currentBatchName: chosen,
      });
      this.deps.notifications.notifySuccess(`已選擇批次 ${chosen}（${documentNumbers.length} 個票據號）`);
    } catch (error) {
      if (current() && generation === this.selectionGeneration) {
        this.deps.notifications.notifyWarning(`無法選擇批次 ${chosen}：${failure_message(error)}`);
      }
    }
  }

  async clearRemoteBatchFields(): Promise<void> {
    this.listGeneration += 1;
    this.selectionGeneration += 1;
    const settings = this.deps.settings.getSettings();
    if (settings.remoteBatches.length === 0 && settings.remoteBatchesUpdatedAt === null && settings.selectedBatchNo === null &&
        settings.selectedBatchDocumentNumbers.length === 0) {
      return;
    }
    await save_settings(this.deps.settings, this.deps.store, {
      remoteBatches: [], remoteBatchesUpdatedAt: null, selectedBatchNo: null, selectedBatchDocumentNumbers: [],
    });
  }

  async createRemoteBatch(name: string): Promise<void> {
    const batch = name.trim();
    if (!this.host.ready || batch === '') return;
    this.selectionGeneration += 1;
    const saved = await this.deps.persistSettings({
      selectedBatchNo: batch, selectedBatchDocumentNumbers: [], currentBatchName: batch,
    });
    if (!saved) return;
    this.deps.notifications.notifySuccess(`已建立批次目標：${batch}`);
    this.deps.log(`批次目標建立：${batch}`);
    this.deps.runtimeLog({ event: 'settings', phase: 'success', stage: 'batch_created' });
  }

  /** After an upload: a batch the service now knows joins the saved list. */
  async registerUploadedBatch(name: string | null | undefined): Promise<void> {
    const batch = (name ?? '').trim();
    if (batch === '') return;
    const settings = this.deps.settings.getSettings();
    if (settings.remoteBatches.some((entry) => entry.batchNo === batch)) return;
    const remoteBatches = merge_remote_batches(settings.remoteBatches, [
      { batchNo: batch, title: batch, createdAt: new Date(this.deps.clock.now()).toISOString() },
    ]);
    if (!(await this.deps.persistSettings({ remoteBatches }))) return;
    this.deps.log(`上傳成功，本地批次清單新增：${batch}`);
    this.deps.runtimeLog({ event: 'upload', phase: 'success', stage: 'batch_added' });
  }

  async adoptTodayBatch(): Promise<void> {
    const now = new Date(this.deps.clock.now());
    const today = today_batch_name(now);
    const settings = this.deps.settings.getSettings();
    const known = settings.remoteBatches.some((entry) => entry.batchNo === today);
    const generation = ++this.selectionGeneration;
    const current = this.list_context();
    await this.deps.persistSettings({
      currentBatchName: today, currentBatchDate: local_date_key(now), selectedBatchNo: today,
      selectedBatchDocumentNumbers: known ? settings.selectedBatchDocumentNumbers : [],
    });
    if (!known) return;
    try {
      const documentNumbers = await this.documents(today);
      if (!current() || generation !== this.selectionGeneration) return;
      await save_settings(this.deps.settings, this.deps.store, { selectedBatchDocumentNumbers: documentNumbers });
    } catch (error) {
      if (current() && generation === this.selectionGeneration) {
        this.deps.notifications.notifyWarning(`今日批次票據號讀取失敗：${failure_message(error)}`);
      }
    }
  }

  async switchToTodayBatch(): Promise<void> {
    if (!this.host.ready) return;
    const today = today_batch_name(new Date(this.deps.clock.now()));
    if (this.deps.settings.getSettings().currentBatchName === today) return;
    await this.adoptTodayBatch();
    this.deps.notifications.notifySuccess(`已切換回今日批次：${today}`);
    this.deps.log(`批次切換回今日：${today}`);
    this.deps.runtimeLog({ event: 'settings', phase: 'info', stage: 'batch_switched_to_today' });
  }

  /** The counts of the current batch (today's when none is set), or null without the counter. */
  getBatchStatistics(): unknown {
    const { batchStatistics, getRecentPhotos } = this.deps;
    if (!batchStatistics || !getRecentPhotos) return null;
    const current = this.deps.settings.getSettings().currentBatchName;
    const batch = current ?? today_batch_name(new Date(this.deps.clock.now()));
    const records = getRecentPhotos().filter((record) => {
      const name = record.batchName ?? record.batchId ?? null;
      return name === batch || (current === null && (name === null || name === ''));
    });
    return batchStatistics(batch, records);
  }

  private online(): boolean {
    return this.host.ready && this.host.canUpload();
  }

  /** A listing stays current while the list was not cleared and the address and credential are unchanged. */
  private list_context(): () => boolean {
    const generation = this.listGeneration;
    const { uploadBaseUrl } = this.deps.settings.getSettings();
    return () => {
      const now = this.deps.settings.getSettings();
      return generation === this.listGeneration && now.uploadBaseUrl === uploadBaseUrl;
    };
  }

  private async list(createdAfter: string | null): Promise<unknown> {
    const list = this.deps.services.listRemoteBatches;
    if (!list) throw unavailable();
    return list(this.deps.settings.getSettings().uploadBaseUrl, createdAfter, batch_dev_log_prefix(this.deps.clock.now()));
  }

  private async documents(batchNo: string): Promise<string[]> {
    const list = this.deps.services.listRemoteBatchDocuments;
    if (!list) throw unavailable();
    const answer = await list(this.deps.settings.getSettings().uploadBaseUrl, batchNo, batch_dev_log_prefix(this.deps.clock.now()));
    return document_numbers_of(answer);
  }

  private async clear_quietly(): Promise<void> {
    try {
      await this.clearRemoteBatchFields();
    } catch {
      // the warning below tells the user; the list is cleared at the next sync
    }
  }
}

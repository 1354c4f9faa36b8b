// The duplicate check's settings and its remote cache: the document numbers of the batches the
// service made within the chosen window, for the "all batches" scope. A refresh that answers
// after the window, the address or the credential changed is dropped, and runs again once for
// the new window instead of leaving the cache of the old one.
import { make_app_error } from '../bridge/app_error';
import { batch_dev_log_prefix } from '../diagnostics/dev_log_prefix';
import type { Clock } from '../platform/clock';
import { local_date_text, local_days_before } from '../platform/local_date';
import type { AppSettings, DuplicateScope, PartialSettings, RemoteDuplicateBatch } from '../settings/app_settings';
import { document_numbers_of, remote_batches_of } from './remote_batch_answers';
import type { AppStateStore } from '../state/app_state_store';
import {
  failure_message, save_settings, save_settings_quietly, type IntentNotices,
  type IntentSettings,
} from './intent_support';
import { REMOTE_BATCH_UNAVAILABLE_MESSAGE, type RemoteBatchServices } from './remote_batch_intents';

export type DuplicateWindowDays = AppSettings['duplicateCheck']['windowDays'];

export interface DuplicateIntentHost {
  readonly ready: boolean;
  canUpload(): boolean;
}

export interface DuplicateIntentDependencies {
  store: Pick<AppStateStore, 'setSettings'>;
  notifications: IntentNotices;
  settings: IntentSettings;
  services: RemoteBatchServices;
  persistSettings(partial: PartialSettings): Promise<boolean>;
  clock: Pick<Clock, 'now'>;
}

/** The first local date of the window: `windowDays` days before today. */
export function duplicate_window_start(now: number, windowDays: number): string {
  return local_date_text(local_days_before(now, windowDays));
}

export class DuplicateIntents {
  private refreshingDuplicateCheck = false;
  private refreshAgain = false;
  /** Raised when the cache is emptied or its window changes; a refresh begun before is stale. */
  private cacheGeneration = 0;

  constructor(
    private readonly host: DuplicateIntentHost,
    private readonly deps: DuplicateIntentDependencies,
  ) {}

  async toggleDuplicateCheck(enabled: boolean): Promise<void> {
    if (!this.host.ready) return;
    if (!(await this.deps.persistSettings({ duplicateCheck: { enabled } }))) return;
    if (enabled && this.scope() === 'all-batches') await this.refreshDuplicateCheckCache();
  }

  async setDuplicateCheckScope(scope: DuplicateScope): Promise<void> {
    if (!this.host.ready) return;
    if (scope === 'all-batches' && !this.deps.settings.getSettings().uploadCredentialConfigured) return;
    if (!(await this.deps.persistSettings({ duplicateCheck: { scope } }))) return;
    if (this.scope() === 'all-batches') await this.refreshDuplicateCheckCache();
  }

  async setDuplicateCheckWindow(windowDays: DuplicateWindowDays): Promise<void> {
    if (!this.host.ready) return;
    const before = this.deps.settings.getSettings().duplicateCheck.windowDays;
    if (!(await this.deps.persistSettings({ duplicateCheck: { windowDays } }))) return;
    if (this.deps.settings.getSettings().duplicateCheck.windowDays !== before) this.cacheGeneration += 1;
    if (this.scope() === 'all-batches') await this.refreshDuplicateCheckCache();
  }

  async refreshDuplicateCheckCache(): Promise<void> {
    const { listRemoteBatches, listRemoteBatchDocuments } = this.deps.services;
    if (!this.host.ready || !this.host.canUpload() || !listRemoteBatches || !listRemoteBatchDocuments) return;
    // Without a key the service lists nothing for us: nothing to refresh, nothing to report.
    if (!this.deps.settings.getSettings().uploadCredentialConfigured) return;
    if (this.refreshingDuplicateCheck) {
      this.refreshAgain = true;
      return;
    }
    this.refreshingDuplicateCheck = true;
    try {
      do {
        this.refreshAgain = false;
        await this.refresh_once();
      } while (this.refreshAgain && this.host.ready);
    } finally {
      this.refreshingDuplicateCheck = false;
      this.refreshAgain = false;
    }
  }

  async resetDuplicateCheckRemoteCache(): Promise<void> {
    this.cacheGeneration += 1;
    const settings = this.deps.settings.getSettings();
    const remote = settings.duplicateCheckRemote;
    if (remote.batches.length > 0 || remote.updatedAt !== null) {
      await save_settings_quietly(this.deps.settings, this.deps.store, {
        duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: settings.duplicateCheck.windowDays },
      });
    }
    if (this.scope() === 'all-batches') await this.refreshDuplicateCheckCache();
  }

  async enforceDuplicateScopeGuardrail(): Promise<void> {
    const settings = this.deps.settings.getSettings();
    if (settings.duplicateCheck.scope !== 'all-batches' || settings.uploadCredentialConfigured) return;
    this.cacheGeneration += 1;
    const saved = await this.deps.persistSettings({
      duplicateCheck: { scope: 'current-batch' },
      duplicateCheckRemote: { batches: [], updatedAt: null, windowDays: settings.duplicateCheck.windowDays },
    });
    if (saved) this.deps.notifications.notifyWarning('API Key 已移除，查重範圍已回退為本批次');
  }

  private async refresh_once(): Promise<void> {
    const settings = this.deps.settings.getSettings();
    const { uploadBaseUrl: baseUrl, duplicateCheck: { windowDays } } = settings;
    const generation = this.cacheGeneration;
    const current = () => {
      const now = this.deps.settings.getSettings();
      return generation === this.cacheGeneration && now.uploadBaseUrl === baseUrl && now.duplicateCheck.windowDays === windowDays;
    };
    const { listRemoteBatches, listRemoteBatchDocuments } = this.deps.services;
    const prefix = () => batch_dev_log_prefix(this.deps.clock.now());
    try {
      if (!listRemoteBatches || !listRemoteBatchDocuments) {
        throw make_app_error('REMOTE_BATCH_UNAVAILABLE', REMOTE_BATCH_UNAVAILABLE_MESSAGE);
      }
      const createdAfter = duplicate_window_start(this.deps.clock.now(), windowDays);
      const listed = remote_batches_of(await listRemoteBatches(baseUrl, createdAfter, prefix()));
      const batches: RemoteDuplicateBatch[] = [];
      for (const batch of listed) {
        if (!current()) return;
        const documentNumbers = document_numbers_of(await listRemoteBatchDocuments(baseUrl, batch.batchNo, prefix()));
        batches.push({ batchNo: batch.batchNo, documentNumbers });
      }
      if (!current()) return;
      await save_settings(this.deps.settings, this.deps.store, {
        duplicateCheckRemote: { batches, updatedAt: new Date(this.deps.clock.now()).toISOString(), windowDays },
      });
    } catch (error) {
      if (current()) this.deps.notifications.notifyWarning(`查重遠端資料同步失敗：${failure_message(error)}，將繼續使用舊資料`);
    }
  }

  private scope(): DuplicateScope {
    return this.deps.settings.getSettings().duplicateCheck.scope;
  }
}

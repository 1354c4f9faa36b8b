// Removing what is no longer wanted: photos older than the keeping period, and the receipt
// records that recovery found unreadable (with their photos).
import { to_app_error } from '../bridge/app_error';
import type { RecoveryIssue } from '../receipts/receipt_recovery';
import type { AppStateStore } from '../state/app_state_store';
import type { IntentNotices, IntentSettings } from './intent_support';
import { lowered } from './retired_upload_settlement';

/** How many days photos are kept before the clean-up removes them. */
export const PHOTO_KEEP_DAYS = 45;

export interface CleanupIntentHost {
  readonly ready: boolean;
}

export interface CleanupIntentDependencies {
  store: Pick<AppStateStore, 'getState' | 'setStartup'>;
  notifications: IntentNotices;
  settings: Pick<IntentSettings, 'getSettings'>;
  cleanOldPhotos?: (directory: string, days: number, dryRun: boolean) => Promise<unknown>;
  deleteInvalidReceipt?: (metadataPath: string) => Promise<unknown>;
}

function invalid_issue(issue: unknown): issue is RecoveryIssue {
  const candidate = issue as Partial<RecoveryIssue> | null;
  return typeof candidate === 'object' && candidate !== null && candidate.kind === 'invalid' &&
    typeof candidate.metadataPath === 'string' && candidate.metadataPath !== '';
}

export class CleanupIntents {
  constructor(
    private readonly host: CleanupIntentHost,
    private readonly deps: CleanupIntentDependencies,
  ) {}

  /** The settings panel asks first with a dry run for the count, then without. */
  async cleanOldPhotos(dryRun: boolean): Promise<unknown> {
    const clean = this.deps.cleanOldPhotos;
    // Without a save folder there is nothing of the user's to clean: never let the command pick a folder.
    const folder = this.deps.settings.getSettings().saveDirectory;
    if (!this.host.ready || !clean || !folder) return null;
    try {
      return await clean(folder, PHOTO_KEEP_DAYS, dryRun === true);
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error));
      return null;
    }
  }

  async autoCleanInvalidRecoveryIssues(): Promise<void> {
    const remove = this.deps.deleteInvalidReceipt;
    if (!this.host.ready || !remove) return;
    const deleted = new Set<string>();
    for (const issue of this.deps.store.getState().startup.issues ?? []) {
      if (!invalid_issue(issue) || deleted.has(issue.metadataPath)) continue;
      try {
        await remove(issue.metadataPath);
        deleted.add(issue.metadataPath);
      } catch {
        // a record that cannot be deleted stays listed
      }
    }
    const startup = this.deps.store.getState().startup;
    if (deleted.size === 0 || startup.recovery === null) return;
    const issues = (startup.issues ?? []).filter((issue) => !(invalid_issue(issue) && deleted.has(issue.metadataPath)));
    const removed = (startup.issues ?? []).length - issues.length;
    this.deps.store.setStartup({
      ...startup, issues, recovery: { ...startup.recovery, invalid: lowered(startup.recovery['invalid'], removed) },
    });
    this.deps.notifications.notifySuccess(`已自動清理資料異常的收據資料 ${deleted.size} 筆（含對應照片）。`);
  }
}

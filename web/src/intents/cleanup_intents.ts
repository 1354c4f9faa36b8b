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

}

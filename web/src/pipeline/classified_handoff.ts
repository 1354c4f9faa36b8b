// Where a classified receipt goes next: a duplicate of an invoice already photographed is held
// and announced (once per receipt), anything else goes to the upload policy. Receipts of a folder
// that is no longer the save folder stop here.
import type { Clock } from '../platform/clock';
import { is_path_in_folder } from '../receipts/photo_names';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppStateStore } from '../state/app_state_store';
import type { UploadQueue } from '../upload/upload_queue';
import { add_duplicate_alert, type DuplicateChecker } from './duplicate_checker';

export interface ClassifiedHandoffDeps {
  /** The save folder of the moment; null accepts every receipt. */
  getSaveDirectory: () => string | null;
  checker: Pick<DuplicateChecker, 'check'>;
  uploads: Pick<UploadQueue, 'holdDuplicate' | 'onPhotoClassified'>;
  store: Pick<AppStateStore, 'getState' | 'setDuplicateAlerts' | 'setDuplicateHighlight'>;
  /** Alert ids and highlight nonces. */
  nextCount: () => number;
  clock: Pick<Clock, 'now'>;
}

export function classified_handoff(deps: ClassifiedHandoffDeps): (record: RecentPhotoRecord) => Promise<void> {
  return async (record) => {
    const folder = deps.getSaveDirectory();
    if (folder !== null && !is_path_in_folder(record.absolutePath, folder)) return;
    const match = deps.checker.check(record);
    if (match === null) {
      await deps.uploads.onPhotoClassified(record);
      return;
    }
    const change = add_duplicate_alert(deps.store.getState(), record, match, deps.nextCount, deps.clock.now());
    if (change !== null) {
      deps.store.setDuplicateAlerts(change.duplicateAlerts);
      deps.store.setDuplicateHighlight(change.duplicateHighlight);
    }
    await deps.uploads.holdDuplicate(record);
  };
}

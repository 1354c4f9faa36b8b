// The upload actions of one photo in the recent list, and the duplicate alerts with the
// highlight that points at the photo a duplicate matched.
import type { AppState, DuplicateAlert } from '../state/app_state';
import type { AppStateStore } from '../state/app_state_store';
import type { UploadQueue } from '../upload/upload_queue';

export interface PhotoUploadIntentHost {
  readonly ready: boolean;
  canUpload(): boolean;
}

export interface PhotoUploadIntentDependencies {
  store: Pick<AppStateStore, 'getState' | 'setDuplicateAlerts' | 'setDuplicateHighlight'>;
  uploadService: Pick<UploadQueue, 'confirmUpload' | 'ignoreUpload' | 'retryUpload' | 'retryNow'>;
}

type Highlight = AppState['duplicateHighlight'];

/** Whether the highlight shows the photo itself or the photo its alert matched. */
function highlight_relates(highlight: Highlight, alerts: readonly DuplicateAlert[], photoPath: string): boolean {
  if (highlight === null) return false;
  if (highlight.receiptPath === photoPath) return true;
  return alerts.some((alert) => alert.receiptPath === photoPath && alert.matchedPath === highlight.receiptPath);
}

export class PhotoUploadIntents {
  constructor(
    private readonly host: PhotoUploadIntentHost,
    private readonly deps: PhotoUploadIntentDependencies,
  ) {}

  confirmUploadPhoto(photoPath: string): void {
    if (!this.allowed()) return;
    this.clear_highlight_for(photoPath);
    void this.deps.uploadService.confirmUpload(photoPath);
  }

  ignoreUploadPhoto(photoPath: string): void {
    if (this.allowed()) void this.deps.uploadService.ignoreUpload(photoPath);
  }

  retryUploadPhoto(photoPath: string): void {
    if (this.allowed()) void this.deps.uploadService.retryUpload(photoPath);
  }

  retryUploadPhotoNow(photoPath: string): void {
    if (this.allowed()) void this.deps.uploadService.retryNow(photoPath);
  }

  releaseDuplicateUpload(photoPath: string): void {
    this.confirmUploadPhoto(photoPath);
    const { duplicateAlerts, duplicateHighlight } = this.deps.store.getState();
    const released = duplicateAlerts.filter((alert) => alert.receiptPath === photoPath);
    if (released.length === 0) return;
    this.deps.store.setDuplicateAlerts(duplicateAlerts.filter((alert) => alert.receiptPath !== photoPath));
    if (duplicateHighlight && released.some((alert) => alert.matchedPath === duplicateHighlight.receiptPath)) {
      this.deps.store.setDuplicateHighlight(null);
    }
  }

  dismissDuplicateAlert(id: string): void {
    const { duplicateAlerts, duplicateHighlight } = this.deps.store.getState();
    const dismissed = duplicateAlerts.find((alert) => alert.id === id);
    if (!dismissed) return;
    this.deps.store.setDuplicateAlerts(duplicateAlerts.filter((alert) => alert.id !== id));
    if (duplicateHighlight && dismissed.matchedPath === duplicateHighlight.receiptPath) this.deps.store.setDuplicateHighlight(null);
  }

  dismissAllDuplicateAlerts(): void {
    const { duplicateAlerts, duplicateHighlight } = this.deps.store.getState();
    this.deps.store.setDuplicateAlerts([]);
    if (duplicateHighlight && duplicateAlerts.some((alert) => alert.matchedPath === duplicateHighlight.receiptPath)) {
      this.deps.store.setDuplicateHighlight(null);
    }
  }

  private allowed(): boolean {
    return this.host.ready && this.host.canUpload();
  }

  private clear_highlight_for(photoPath: string): void {
    const { duplicateAlerts, duplicateHighlight } = this.deps.store.getState();
    if (highlight_relates(duplicateHighlight, duplicateAlerts, photoPath)) this.deps.store.setDuplicateHighlight(null);
  }
}

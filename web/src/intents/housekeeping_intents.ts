// The save folder (choosing it, opening it, showing a photo in it), the preview mirror and the
// recovery retry that notices offer.
import { to_app_error } from '../bridge/app_error';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { PartialSettings } from '../settings/app_settings';
import type { AppStateStore } from '../state/app_state_store';
import type { IntentNotices, IntentSettings } from './intent_support';

export const HousekeepingTexts = {
  busySaving: '正在儲存，請稍候',
  chooseFailed: '選擇儲存資料夾失敗',
  openFailed: '開啟儲存資料夾失敗',
  revealFailed: '定位照片檔案失敗',
} as const;

export interface HousekeepingIntentHost {
  readonly ready: boolean;
  readonly repairInProgress: boolean;
  /** Mirrors the preview element as the setting says. */
  applyMirror(mirrored: boolean): void;
}

export interface HousekeepingIntentDependencies {
  store: Pick<AppStateStore, 'getStartupStatus'>;
  notifications: IntentNotices;
  settings: Pick<IntentSettings, 'getSettings'>;
  persistSettings(partial: PartialSettings): Promise<boolean>;
  getRuntimeCapabilities(): RuntimeCapabilities;
  /** Start-up's folder-picker flow: picks, grants and applies the folder, then starts again. */
  chooseDirectory(): Promise<unknown> | unknown;
  photos: { openDirectory(): Promise<void>; revealFile(path: string): Promise<void> };
  retryRecovery(): Promise<unknown> | unknown;
}

export class HousekeepingIntents {
  constructor(
    private readonly host: HousekeepingIntentHost,
    private readonly deps: HousekeepingIntentDependencies,
  ) {}

  async toggleMirror(enabled: boolean): Promise<void> {
    if (!this.host.ready) return;
    if (await this.deps.persistSettings({ mirrorPreview: enabled })) {
      this.host.applyMirror(this.deps.settings.getSettings().mirrorPreview);
    }
  }

  /** Also while start-up has failed: a new folder is how a broken one is replaced. */
  async chooseSaveDirectory(): Promise<void> {
    if (this.host.repairInProgress) {
      this.deps.notifications.notifyInfo(HousekeepingTexts.busySaving);
      return;
    }
    if (!this.deps.getRuntimeCapabilities().chooseDirectory) return;
    try {
      await this.deps.chooseDirectory();
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, HousekeepingTexts.chooseFailed));
    }
  }

  async openSaveDirectory(): Promise<void> {
    if (!this.host.ready || !this.deps.getRuntimeCapabilities().chooseDirectory) return;
    try {
      await this.deps.photos.openDirectory();
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, HousekeepingTexts.openFailed));
    }
  }

  async revealPhoto(path: string): Promise<void> {
    if (!this.deps.getRuntimeCapabilities().revealFile || this.deps.store.getStartupStatus() === 'disposed') return;
    try {
      await this.deps.photos.revealFile(path);
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, HousekeepingTexts.revealFailed));
    }
  }

  async retryRecovery(): Promise<void> {
    try {
      await this.deps.retryRecovery();
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error), { operation: 'recovery' });
    }
  }
}

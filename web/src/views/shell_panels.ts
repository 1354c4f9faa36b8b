// What the shell needs of the panels it places but does not build: the preview panel and the
// recent-photos list (with its counting functions). The composition root hands in factories.
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState } from '../state/app_state';
import type { BatchStatistics } from './batch_statistics';
import type { RecentHeaderView, RecentListCallbacks, RecentListView, RecentPhotoPreview } from './recent_list_types';

/** Also what the recent-photos list needs of it: the shell hands the panel to the list. */
export interface ShellPreviewPanel extends RecentPhotoPreview {
  renderStatus(state: AppState): void;
  renderDetection(state: AppState): void;
  /** The panel element; the capture bar goes into it. */
  sectionElement(): HTMLElement;
  dispose(): void;
}

export interface ShellRecentList {
  mountHeader(container: HTMLElement): void;
  renderHeader(view: RecentHeaderView): void;
  mountList(container: HTMLElement, preview: ShellPreviewPanel | null): void;
  /** The recent-photos card; the settings element goes into it. */
  recentSection(): HTMLElement | null;
  renderPhotos(view: RecentListView): void;
  /** Bounds the list's height by the page and the settings element's open state. */
  observeLayout?(page: HTMLElement, settings: HTMLDetailsElement, sidePanel?: HTMLElement | null): void;
  dispose(): void;
}

export interface ShellPanelFactories {
  createPreview?(host: HTMLElement): ShellPreviewPanel;
  createRecentList?(callbacks: RecentListCallbacks): ShellRecentList;
  /** The list's display category of a record ("valid", "duplicate", "suspect", "garbage") or null. */
  displayCategory?(record: RecentPhotoRecord): string | null;
  batchStatistics?(batchName: string, records: readonly RecentPhotoRecord[]): BatchStatistics;
}

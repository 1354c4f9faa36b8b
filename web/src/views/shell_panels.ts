// What the shell needs of the panels it places but does not build: the preview panel and the
// recent-photos list (with its counting functions). The composition root hands in factories.
import type { RemoteBatch } from '../settings/app_settings';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState } from '../state/app_state';

export interface ShellPreviewPanel {
  renderStatus(state: AppState): void;
  renderDetection(state: AppState): void;
  /** The panel element; the capture bar goes into it. */
  sectionElement(): HTMLElement;
  // What the recent-photos list needs of it (the shell hands the panel to the list).
  bindPhotoItem(record: RecentPhotoRecord, element: HTMLElement): void;
  resetPhotoItems(): void;
  reconcilePhotos(records: readonly RecentPhotoRecord[]): void;
  closePhoto(): void;
  dispose(): void;
}

export type RecentFilter = 'none' | 'batch' | 'valid' | 'duplicate' | 'suspect' | 'garbage' | 'today';
export const RecentFilters: readonly RecentFilter[] = ['none', 'batch', 'valid', 'duplicate', 'suspect', 'garbage', 'today'];

export interface BatchStatistics {
  batchName: string;
  totalCount: number;
  validCount: number;
  duplicateCount: number;
  suspectCount: number;
  garbageCount: number;
}

export interface RecentHeaderView {
  currentBatchName: string | null;
  remoteBatches: RemoteBatch[];
  selectedBatchNo: string | null;
  stats: BatchStatistics;
  todayCount: number;
  filter: RecentFilter;
}

export interface RecentListView {
  records: RecentPhotoRecord[];
  filteredCount: number;
  currentBatchName: string | null;
  filter: RecentFilter;
  limit: number;
  uploadEnabled: boolean;
  minVisibleCharsThreshold: number;
  canUpload: boolean;
  canReveal: boolean;
  loggedIn: boolean;
  highlight: { receiptPath: string; nonce: number } | null;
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

export interface RecentListCallbacks {
  toggleFilter(filter: RecentFilter): void;
  clearFilter(): void;
  loadMore(): void;
}

export interface ShellPanelFactories {
  createPreview?(host: HTMLElement): ShellPreviewPanel;
  createRecentList?(callbacks: RecentListCallbacks): ShellRecentList;
  /** The list's display category of a record ("valid", "duplicate", "suspect", "garbage") or null. */
  displayCategory?(record: RecentPhotoRecord): string | null;
  batchStatistics?(batchName: string, records: readonly RecentPhotoRecord[]): BatchStatistics;
}

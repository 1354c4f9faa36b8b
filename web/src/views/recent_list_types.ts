// The plain view models that the shell hands to the recent-photos list, and the intents the
// list calls on the main controller.
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { RemoteBatch } from '../settings/app_settings';
import type { BatchStatistics } from './batch_statistics';
import type { BatchSearchIntents } from './batch_search_box';

export const RecentFilters = ['none', 'batch', 'valid', 'duplicate', 'suspect', 'garbage', 'today'] as const;
export type RecentFilter = (typeof RecentFilters)[number];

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

export interface RecentPhotoIntents extends BatchSearchIntents {
  revealPhoto(path: string): unknown;
  confirmUploadPhoto(path: string): unknown;
  ignoreUploadPhoto(path: string): unknown;
  retryUploadPhoto(path: string): unknown;
  retryUploadPhotoNow(path: string): unknown;
  releaseDuplicateUpload(path: string): unknown;
  /** Not offered by the controller yet: the batch's "查看" button does nothing without it. */
  openRemoteBatch?(batchName: string): unknown;
}

/** What the list needs of the preview panel. */
export interface RecentPhotoPreview {
  bindPhotoItem(record: RecentPhotoRecord, element: HTMLElement): void;
  resetPhotoItems(): void;
  reconcilePhotos(records: readonly RecentPhotoRecord[]): void;
  closePhoto(): void;
}

/** What the list asks of the shell, which owns the filter and the number shown. */
export interface RecentListCallbacks {
  toggleFilter(filter: RecentFilter): void;
  clearFilter(): void;
  loadMore(): void;
}

export const FilterLabels: Readonly<Record<Exclude<RecentFilter, 'none'>, string>> = {
  batch: '此批次',
  valid: '有效發票',
  duplicate: '重複票據',
  suspect: '存疑圖片',
  garbage: '垃圾圖片',
  today: '今日拍照',
};

// The shell's projection of the recent photos: which records a filter keeps, today's count,
// the header and list views, and the signature that says when the list must be redrawn.
import { same_photo_path } from '../receipts/photo_names';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState } from '../state/app_state';
import type { BatchStatistics } from './batch_statistics';
import { local_date_text } from '../platform/local_date';
import type { RecentFilter, RecentHeaderView, RecentListView } from './recent_list_types';
import type { ShellPanelFactories } from './shell_panels';

export const RECENT_PAGE_SIZE = 20;
export const UNNAMED_BATCH = '未命名批次';

/** Milliseconds from now until the next local midnight. */
export function ms_until_local_midnight(epochMs: number): number {
  const date = new Date(epochMs);
  const next = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime();
  return Math.max(1, next - epochMs);
}

export interface RecentProjectionInput {
  state: AppState;
  filter: RecentFilter;
  limit: number;
  now: number;
  canUpload: boolean;
  canReveal: boolean;
  loggedIn: boolean;
  counting: Required<Pick<ShellPanelFactories, 'displayCategory' | 'batchStatistics'>>;
  /** The main controller's batch statistics, when it has them. */
  controllerStatistics: BatchStatistics | null;
}

export interface RecentProjection {
  header: RecentHeaderView;
  list: RecentListView;
  /** The limit after growing to show the highlighted photo. */
  limit: number;
}

export function recent_filter_keeps(filter: RecentFilter, record: RecentPhotoRecord, batchName: string | null,
  today: string, category: string | null): boolean {
  const inBatch = record.batchName === batchName;
  switch (filter) {
    case 'none': return true;
    case 'batch': return inBatch;
    case 'today': return local_date_text(record.capturedAt) === today;
    default: return inBatch && category === filter;
  }
}

export function project_recent(input: RecentProjectionInput): RecentProjection {
  const { state, filter, counting } = input;
  const settings = state.settings;
  const records = state.recentPhotos as RecentPhotoRecord[];
  const batchName = settings.currentBatchName;
  const today = local_date_text(input.now);
  const batchRecords = records.filter((record) => record.batchName === batchName);
  const kept = records.filter((record) =>
    recent_filter_keeps(filter, record, batchName, today, counting.displayCategory(record)));
  let limit = input.limit;
  const highlight = state.duplicateHighlight;
  if (highlight) {
    const at = kept.findIndex((record) => same_photo_path(record.absolutePath, highlight.receiptPath));
    if (at >= limit) limit = at + 1;
  }
  const stats = input.controllerStatistics ?? counting.batchStatistics(batchName || UNNAMED_BATCH, batchRecords);
  return {
    limit,
    header: {
      currentBatchName: batchName, remoteBatches: settings.remoteBatches, selectedBatchNo: settings.selectedBatchNo, stats,
      todayCount: records.filter((record) => local_date_text(record.capturedAt) === today).length, filter,
    },
    list: {
      records: kept.slice(0, limit), filteredCount: kept.length, currentBatchName: batchName, filter, limit,
      uploadEnabled: settings.uploadEnabled, minVisibleCharsThreshold: settings.minVisibleCharsThreshold,
      canUpload: input.canUpload, canReveal: input.canReveal, loggedIn: input.loggedIn, highlight,
    },
  };
}

/** What the list was drawn from; the list is redrawn only when this or the records change. */
export function recent_signature(state: AppState, input: { filter: RecentFilter; limit: number; now: number; loggedIn: boolean }):
  string {
  const s = state.settings;
  return JSON.stringify([
    local_date_text(input.now), s.currentBatchName, s.selectedBatchNo, s.remoteBatches, s.uploadEnabled, input.loggedIn,
    s.minVisibleCharsThreshold, input.filter, input.limit, state.duplicateHighlight?.nonce ?? null,
  ]);
}

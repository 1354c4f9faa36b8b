// The batch statistics bar: the batch capsule (search box, total, today's count) and the
// category badges, each a toggle of its recent-list filter.
import type { Clock } from '../platform/clock';
import { BatchSearchBox } from './batch_search_box';
import { ClassPulse } from './class_pulse';
import { element_maker, listen } from './dom';
import type { RecentFilter, RecentHeaderView, RecentPhotoIntents } from './recent_list_types';

export const TODAY_UPDATED_MS = 520;

type BadgeFilter = Exclude<RecentFilter, 'none'>;

interface Badge {
  filter: BadgeFilter;
  button: HTMLButtonElement;
  count: HTMLSpanElement;
}

export interface RecentStatsBarDependencies {
  intents: RecentPhotoIntents;
  toggleFilter(filter: RecentFilter): void;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

export class RecentStatsBar {
  readonly element: HTMLDivElement;
  readonly searchBox: BatchSearchBox;
  private readonly badges: Badge[] = [];
  private readonly todayBadge: HTMLButtonElement;
  private lastTodayCount: number | null = null;
  private readonly todayPulse: ClassPulse;
  private readonly cleanups: (() => void)[] = [];

  constructor(document: Document, private readonly deps: RecentStatsBarDependencies) {
    const el = element_maker(document);
    this.searchBox = new BatchSearchBox(document, deps.intents);
    const badge = (filter: BadgeFilter, className: string, title: string, before: string, after: string,
      extra: Record<string, string> = {}): HTMLButtonElement => {
      const count = el('span', { class: 'batch-stat-count' }, ['0']);
      const button = el('button', {
        class: `batch-stat-badge ${className}`, testid: `batch-stat-${filter}`,
        attrs: { type: 'button', 'data-filter': filter, title, 'aria-pressed': 'false', ...extra },
      }, [before && el('span', { class: 'batch-stat-label' }, [before]), count, after]);
      this.cleanups.push(listen(button, 'click', () => this.deps.toggleFilter(filter)));
      this.badges.push({ filter, button, count });
      return button;
    };
    const total = badge('batch', 'batch-stat-total', '點擊依此批次篩選最近拍照', '', ' 張');
    this.todayBadge = badge('today', 'batch-stat-today', '點擊依今日拍照篩選最近拍照', '今日拍照：', ' 張', { 'aria-live': 'polite' });
    this.todayPulse = new ClassPulse(this.todayBadge, 'is-updated', TODAY_UPDATED_MS, deps.clock);
    const capsule = el('div', { class: 'batch-capsule', testid: 'batch-capsule' }, [
      el('span', { class: 'batch-capsule-label' }, ['本批次：']), this.searchBox.element, total, this.todayBadge,
    ]);
    const metrics = el('div', { class: 'batch-metrics', testid: 'batch-metrics' }, [
      badge('valid', 'batch-stat-valid', '點擊依有效發票篩選最近拍照（有有效發票號碼）', '有效', ''),
      badge('duplicate', 'batch-stat-duplicate', '點擊篩選重複票據', '重複', ''),
      badge('suspect', 'batch-stat-suspect', '點擊依存疑圖片篩選最近拍照（無發票號但文字數達標）', '存疑', ''),
      badge('garbage', 'batch-stat-garbage', '點擊依垃圾圖片篩選最近拍照（無發票號且文字數不足門檻）', '垃圾', ''),
    ]);
    this.element = el('div', { class: 'batch-stats-bar', testid: 'batch-stats-bar' }, [capsule, metrics]);
  }

  render(view: RecentHeaderView): void {
    this.searchBox.render({ remoteBatches: view.remoteBatches, selectedBatchNo: view.selectedBatchNo,
      currentBatchName: view.currentBatchName });
    const counts: Record<BadgeFilter, number> = {
      batch: view.stats.totalCount, today: view.todayCount, valid: view.stats.validCount,
      duplicate: view.stats.duplicateCount, suspect: view.stats.suspectCount, garbage: view.stats.garbageCount,
    };
    for (const badge of this.badges) {
      badge.count.textContent = String(counts[badge.filter]);
      const active = view.filter === badge.filter;
      badge.button.setAttribute('aria-pressed', String(active));
      badge.button.classList.toggle('is-filter-active', active);
    }
    if (this.lastTodayCount !== null && this.lastTodayCount !== view.todayCount) this.todayPulse.play();
    this.lastTodayCount = view.todayCount;
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.todayPulse.dispose();
    this.searchBox.dispose();
    this.element.remove();
  }
}

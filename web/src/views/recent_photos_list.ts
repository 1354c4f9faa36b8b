// The recent-photos list under the camera: the batch statistics bar, the filter indicator and
// the rows. A redraw happens only when the view's signature changes; otherwise the nodes and the
// scroll position stay as they are.
import type { Clock } from '../platform/clock';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import { element_maker, h, listen, view_window } from './dom';
import type { ResizeObserverFactory } from './preview_panel';
import { recent_list_layout } from './recent_list_layout';
import { recent_list_signature } from './recent_list_signature';
import {
  FilterLabels, type RecentHeaderView, type RecentListCallbacks, type RecentListView, type RecentPhotoIntents,
  type RecentPhotoPreview,
} from './recent_list_types';
import { recent_photo_row, type RecentRow } from './recent_photo_row';
import { RecentStatsBar } from './recent_stats_bar';
import { same_photo_path } from '../receipts/photo_names';
import { isolated } from './display_text';

export const LOAD_MORE_DISTANCE_PX = 24;

const no_preview: RecentPhotoPreview = {
  bindPhotoItem: () => {}, resetPhotoItems: () => {}, reconcilePhotos: () => {}, closePhoto: () => {},
};

export interface RecentPhotosListDependencies extends RecentListCallbacks {
  intents: RecentPhotoIntents;
  clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  createResizeObserver?: ResizeObserverFactory;
}

/** The settings element whose open state hides the list body (a details element). */
export interface SettingsToggle {
  readonly open: boolean;
  addEventListener(type: 'toggle', listener: () => void): void;
  removeEventListener(type: 'toggle', listener: () => void): void;
  querySelector(selectors: string): Element | null;
}

interface ListParts {
  section: HTMLElement;
  indicator: HTMLDivElement;
  body: HTMLDivElement;
  list: HTMLUListElement;
  preview: RecentPhotoPreview;
}

export class RecentPhotosList {
  private statsBar: RecentStatsBar | null = null;
  private parts: ListParts | null = null;
  private rows: RecentRow[] = [];
  private lastSignature: string | null = null;
  /** undefined before the first drawing; null when the last drawing had no records. */
  private lastFirst: string | null | undefined = undefined;
  private lastHighlightNonce: number | null = null;
  private view: RecentListView | null = null;
  private loadMoreAsked = false;
  private readonly cleanups: (() => void)[] = [];
  private layoutCleanups: (() => void)[] = [];

  constructor(private readonly deps: RecentPhotosListDependencies) {}

  mountHeader(container: HTMLElement): void {
    if (this.statsBar) return;
    this.statsBar = new RecentStatsBar(container.ownerDocument, {
      intents: this.deps.intents, toggleFilter: (filter) => this.deps.toggleFilter(filter), clock: this.deps.clock,
    });
    container.appendChild(this.statsBar.element);
  }

  renderHeader(view: RecentHeaderView): void {
    this.statsBar?.render(view);
  }

  /** Without a preview panel the rows are drawn but open nothing. */
  mountList(container: HTMLElement, preview: RecentPhotoPreview | null): void {
    if (this.parts) return;
    const el = element_maker(container.ownerDocument);
    const indicator = el('div', { class: 'recent-filter-indicator', testid: 'recent-filter-indicator', hidden: true });
    const list = el('ul', { class: 'recent-photo-list', testid: 'recent-photo-list' });
    const body = el('div', { class: 'recent-list-body', testid: 'recent-list-body' }, [list]);
    const section = el('section', { class: 'card recent-card', testid: 'recent-photos-section' }, [indicator, body]);
    container.appendChild(section);
    this.parts = { section, indicator, body, list, preview: preview ?? no_preview };
    this.cleanups.push(listen(body, 'scroll', () => this.maybeLoadMore()));
  }

  /** Narrow layouts carry the statistics bar inside the list's card. */
  mountBatchStatsBarInCard(): void {
    if (this.statsBar && this.parts) this.parts.section.prepend(this.statsBar.element);
  }

  recentSection(): HTMLElement | null {
    return this.parts?.section ?? null;
  }

  renderPhotos(view: RecentListView): void {
    const parts = this.parts;
    if (!parts) return;
    parts.preview.reconcilePhotos(view.records);
    const now = this.deps.clock.now();
    const signature = recent_list_signature(view, now);
    if (signature === this.lastSignature) return;
    this.lastSignature = signature;
    this.view = view;
    this.loadMoreAsked = false;
    const scrollTop = parts.body.scrollTop;

    this.drawIndicator(parts, view);
    const first = view.records[0];
    const firstKey = first ? `${first.absolutePath}\n${first.capturedAt}` : null;
    const firstIsNew = this.lastFirst !== undefined && firstKey !== null && firstKey !== this.lastFirst;
    if (firstIsNew) parts.preview.closePhoto();
    this.lastFirst = firstKey;

    parts.preview.resetPhotoItems();
    for (const row of this.rows.splice(0)) row.dispose();
    const document = parts.list.ownerDocument;
    if (view.records.length === 0) {
      parts.list.replaceChildren(this.emptyState(document, view));
    } else {
      this.rows = view.records.map((record) => recent_photo_row(document, record, view, this.deps.intents, now));
      parts.list.replaceChildren(...this.rows.map((row) => row.element));
      view.records.forEach((record, index) => parts.preview.bindPhotoItem(record, this.rows[index]!.element));
      if (firstIsNew) this.rows[0]?.element.classList.add('is-new');
    }
    parts.body.scrollTop = scrollTop;
    this.revealHighlight(view);
  }

  observeLayout(page: HTMLElement, settings: SettingsToggle, sidePanel?: HTMLElement | null): void {
    const parts = this.parts;
    if (!parts) return;
    for (const cleanup of this.layoutCleanups.splice(0)) cleanup();
    const window = view_window(page.ownerDocument);
    const apply = () => {
      const capture = page.querySelector('[data-testid="preview-section"]');
      const header = settings.querySelector('summary');
      const layout = recent_list_layout({
        settingsOpen: settings.open, windowWidth: window.innerWidth, listTop: parts.body.getBoundingClientRect().top,
        captureBottom: capture ? capture.getBoundingClientRect().bottom : null,
        pageHeight: page.getBoundingClientRect().height,
        settingsHeaderHeight: header ? header.getBoundingClientRect().height || null : null,
      });
      parts.body.hidden = layout.listHidden;
      if (layout.listMaxHeight === null) parts.body.style.removeProperty('max-height');
      else parts.body.style.maxHeight = `${layout.listMaxHeight}px`;
      if (sidePanel) {
        if (layout.sidePanelMaxHeight === null) sidePanel.style.removeProperty('max-height');
        else sidePanel.style.maxHeight = `${layout.sidePanelMaxHeight}px`;
      }
    };
    settings.addEventListener('toggle', apply);
    this.layoutCleanups.push(() => settings.removeEventListener('toggle', apply), listen(window, 'resize', apply));
    const observer = this.deps.createResizeObserver?.(() => apply());
    if (observer) {
      observer.observe(page);
      this.layoutCleanups.push(() => observer.disconnect());
    }
    apply();
  }

  dispose(): void {
    for (const cleanup of [...this.cleanups.splice(0), ...this.layoutCleanups.splice(0)]) cleanup();
    for (const row of this.rows.splice(0)) row.dispose();
    this.parts?.preview.resetPhotoItems();
    this.parts?.section.remove();
    this.statsBar?.dispose();
    this.parts = null;
    this.statsBar = null;
  }

  private maybeLoadMore(): void {
    const parts = this.parts;
    const view = this.view;
    if (!parts || !view || this.loadMoreAsked || view.records.length >= view.filteredCount) return;
    const body = parts.body;
    if (body.scrollHeight - body.scrollTop - body.clientHeight > LOAD_MORE_DISTANCE_PX) return;
    this.loadMoreAsked = true;
    this.deps.loadMore();
  }

  private drawIndicator(parts: ListParts, view: RecentListView): void {
    const indicator = parts.indicator;
    if (view.filter === 'none') {
      indicator.hidden = true;
      indicator.replaceChildren();
      return;
    }
    const el = element_maker(indicator.ownerDocument);
    const clear = el('button', {
      class: 'recent-filter-clear', testid: 'recent-filter-clear',
      attrs: { type: 'button', title: '清除篩選', 'aria-label': '清除篩選' },
    }, ['×']);
    clear.addEventListener('click', () => this.deps.clearFilter());
    if (view.filter === 'batch') {
      const batchName = view.currentBatchName || '未命名';
      const open = el('button', {
        class: 'recent-filter-open', testid: 'recent-filter-open',
        attrs: { type: 'button', title: '於瀏覽器開啟該批次（待服務端支援）' },
      }, ['查看']);
      open.addEventListener('click', () => { this.deps.intents.openRemoteBatch?.(batchName); });
      indicator.replaceChildren(
        el('span', {
          class: 'recent-filter-label', testid: 'recent-filter-label',
        }, [isolated(indicator.ownerDocument, batchName), `（${view.filteredCount}）`]),
        el('span', { class: 'recent-filter-separator' }, ['|']), open, clear);
    } else {
      indicator.replaceChildren(
        el('span', { class: 'recent-filter-label', testid: 'recent-filter-label' },
          [`${FilterLabels[view.filter]} (${view.filteredCount})`]),
        clear);
    }
    indicator.hidden = false;
  }

  private emptyState(document: Document, view: RecentListView): HTMLElement {
    if (view.filter === 'none') {
      return h(document, 'li', { class: 'recent-empty', testid: 'recent-empty' }, ['尚無拍照記錄']);
    }
    const clear = h(document, 'button', {
      class: 'recent-empty-clear', testid: 'recent-empty-clear', attrs: { type: 'button' },
    }, ['清除篩選並顯示全部']);
    clear.addEventListener('click', () => this.deps.clearFilter());
    return h(document, 'li', { class: 'recent-empty', testid: 'recent-empty' }, [
      h(document, 'span', {}, [`尚無符合「${FilterLabels[view.filter]}」的照片`]), clear,
    ]);
  }

  private revealHighlight(view: RecentListView): void {
    const highlight = view.highlight;
    if (!highlight || highlight.nonce === this.lastHighlightNonce) return;
    this.lastHighlightNonce = highlight.nonce;
    const index = view.records.findIndex((record: RecentPhotoRecord) => same_photo_path(record.absolutePath, highlight.receiptPath));
    this.rows[index]?.element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
  }
}

// The panels the shell places but does not build: the live preview (with the saved-photo view)
// and the recent-photos list, which opens its photos in that preview.
import type { Clock } from '../platform/clock';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState } from '../state/app_state';
import { batch_statistics } from '../views/batch_statistics';
import { PreviewPanel, type PreviewIntents, type ResizeObserverFactory } from '../views/preview_panel';
import type { PhotoPreviewSource } from '../views/preview_photo';
import { display_category } from '../views/recent_photo_display';
import { RecentPhotosList } from '../views/recent_photos_list';
import type { RecentPhotoIntents, RecentPhotoPreview } from '../views/recent_list_types';
import type { ShellPanelFactories } from '../views/shell_panels';

export interface PanelDeps {
  video: HTMLVideoElement;
  intents: PreviewIntents & RecentPhotoIntents;
  previews: PhotoPreviewSource;
  getState(): AppState;
  clock: Clock;
  createResizeObserver: ResizeObserverFactory | null;
}

// Without a preview panel the list's photos open nowhere.
const noPreview: RecentPhotoPreview = {
  bindPhotoItem: () => undefined, resetPhotoItems: () => undefined, reconcilePhotos: () => undefined,
  closePhoto: () => undefined,
};

export function shell_panel_factories(deps: PanelDeps): ShellPanelFactories {
  const observer = deps.createResizeObserver ? { createResizeObserver: deps.createResizeObserver } : {};
  let preview: PreviewPanel | null = null;
  return {
    createPreview(host) {
      preview = new PreviewPanel(host, {
        video: deps.video, intents: deps.intents, previews: deps.previews, getState: deps.getState, clock: deps.clock,
        ...observer,
      });
      return preview;
    },
    createRecentList(callbacks) {
      const list = new RecentPhotosList({
        intents: deps.intents, clock: deps.clock, ...observer,
        toggleFilter: (filter) => callbacks.toggleFilter(filter),
        clearFilter: () => callbacks.clearFilter(),
        loadMore: () => callbacks.loadMore(),
      });
      return {
        mountHeader: (container) => list.mountHeader(container),
        renderHeader: (view) => list.renderHeader(view),
        mountList: (container) => list.mountList(container, preview ?? noPreview),
        recentSection: () => list.recentSection(),
        renderPhotos: (view) => list.renderPhotos(view),
        dispose: () => list.dispose(),
      };
    },
    displayCategory: (record: RecentPhotoRecord) => display_category(record),
    batchStatistics: (batchName, records) => batch_statistics(batchName, records),
  };
}

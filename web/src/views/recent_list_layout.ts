// The recent list's height: hidden under open settings, bounded in a narrow window, else reaching
// down to the bottom of the capture section beside it.

export const NARROW_WINDOW_PX = 980;
export const NARROW_LIST_PX = 480;
export const NARROW_SIDE_PANEL_PX = 640;
export const MIN_LIST_PX = 300;
export const DEFAULT_SETTINGS_HEADER_PX = 44;

export interface LayoutMeasures {
  settingsOpen: boolean;
  windowWidth: number;
  listTop: number;
  /** Bottom of the capture section, null without one. */
  captureBottom: number | null;
  pageHeight: number;
  settingsHeaderHeight: number | null;
}

export interface RecentListLayout {
  listHidden: boolean;
  listMaxHeight: number | null;
  sidePanelMaxHeight: number | null;
}

export function recent_list_layout(measures: LayoutMeasures): RecentListLayout {
  if (measures.settingsOpen) return { listHidden: true, listMaxHeight: null, sidePanelMaxHeight: null };
  if (measures.windowWidth <= NARROW_WINDOW_PX) {
    return { listHidden: false, listMaxHeight: NARROW_LIST_PX, sidePanelMaxHeight: NARROW_SIDE_PANEL_PX };
  }
  const height = measures.captureBottom !== null
    ? measures.captureBottom - measures.listTop
    : measures.pageHeight - (measures.settingsHeaderHeight ?? DEFAULT_SETTINGS_HEADER_PX) - 16 - 62;
  return { listHidden: false, listMaxHeight: Math.max(MIN_LIST_PX, Math.round(height)), sidePanelMaxHeight: null };
}

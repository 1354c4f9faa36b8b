// What the web view says about its platform (the user agent and the platform name), and whether
// the page runs in the desktop window.
import { find_native_bridge } from './native_bridge';

export interface WebViewInfo {
  readonly userAgent: string;
  readonly platform: string;
  /** The page runs in the desktop window (the native bridge is there). */
  readonly desktop?: boolean;
}

export function current_web_view_info(): WebViewInfo {
  const navigator = (globalThis as { navigator?: { userAgent?: unknown; platform?: unknown } }).navigator;
  return {
    userAgent: typeof navigator?.userAgent === 'string' ? navigator.userAgent : '',
    platform: typeof navigator?.platform === 'string' ? navigator.platform : '',
    desktop: find_native_bridge() !== null,
  };
}

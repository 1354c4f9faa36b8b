// What the web view says about its platform (the user agent and the platform name).

export interface WebViewInfo {
  readonly userAgent: string;
  readonly platform: string;
}

export function current_web_view_info(): WebViewInfo {
  const navigator = (globalThis as { navigator?: { userAgent?: unknown; platform?: unknown } }).navigator;
  return {
    userAgent: typeof navigator?.userAgent === 'string' ? navigator.userAgent : '',
    platform: typeof navigator?.platform === 'string' ? navigator.platform : '',
  };
}

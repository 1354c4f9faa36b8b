// The browser-only store's writing follows the page's life: a page that goes away ends this
// tab's writing, so another tab need not take the lease over, and a page shown again from the
// back/forward cache takes writing up again. The desktop facade has neither step.

interface ClosableStore {
  close?(): Promise<void>;
  reopen?(): Promise<void>;
}

export interface StorePageLifetime {
  /** Ends this tab's writing now (the page is going away for good). */
  close(): Promise<void>;
  /** Stops following the page. */
  dispose(): void;
}

export function follow_page_lifetime(
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>, facade: object,
): StorePageLifetime {
  const store = facade as ClosableStore;
  const close = (): Promise<void> =>
    typeof store.close === 'function' ? store.close().catch(() => undefined) : Promise.resolve();
  const onPageHide = () => { void close(); };
  const onPageShow = (event: Event) => {
    if ((event as PageTransitionEvent).persisted && typeof store.reopen === 'function') {
      void store.reopen().catch(() => undefined);
    }
  };
  window.addEventListener('pagehide', onPageHide);
  window.addEventListener('pageshow', onPageShow);
  return {
    close,
    dispose: () => {
      window.removeEventListener('pagehide', onPageHide);
      window.removeEventListener('pageshow', onPageShow);
    },
  };
}

// The page's entry: finds the mount point and the native bridge, builds the foundation and
// starts it. Until the interface's views land, the page shows the OCR engines the back end
// offers, the start-up line and the current notice.
import { to_app_error } from '../bridge/app_error';
import { system_clock } from '../platform/clock';
import { system_ids } from '../platform/ids';
import { find_native_bridge } from '../platform/native_bridge';
import { current_web_view_info } from '../platform/web_view_info';
import { build_foundation } from './foundation';

function show(element: HTMLElement | null, state: string, text: string): void {
  if (!element) return;
  element.dataset['state'] = state;
  element.textContent = text;
}

const root = document.getElementById('app');
if (root) {
  const providers = document.getElementById('ocr-providers');
  const status = document.getElementById('startup-status');
  const notice = document.getElementById('notice');
  const bridge = find_native_bridge();
  const foundation = build_foundation({
    bridge, clock: system_clock, ids: system_ids,
    page: { window, document, userAgent: current_web_view_info().userAgent, root },
    showLabel: (label) => show(status, 'loading', label),
  });
  foundation.store.subscribeBranches(['startup', 'notice'], (changed) => {
    if (changed.startup) show(status, changed.startup.status, changed.startup.errorCode ?? changed.startup.status);
    if (changed.notice !== undefined) show(notice, changed.notice?.level ?? 'none', changed.notice?.message ?? '');
  });
  if (!bridge) {
    show(providers, 'failed', '找不到原生橋接');
  } else {
    foundation.facade.getSupportedOcrProviders().then(
      (answer) => show(providers, 'answered', JSON.stringify(answer)),
      (error: unknown) => show(providers, 'failed', to_app_error(error).message),
    );
  }
  void foundation.initialize();
  window.addEventListener('pagehide', () => foundation.shutdown(), { once: true });
}

// Page-level diagnostics: uncaught errors, unhandled rejections, policy violations, user
// interactions, the web view's version, and the heartbeat that keeps the native log told the
// page is alive (and tells the page whether detailed logging is on).
import { error_code_of } from '../bridge/app_error';
import type { Clock } from '../platform/clock';
import type { DetailedLogging } from './detailed_logging';
import type { RuntimeLogQueue } from './runtime_log_queue';

export const HEARTBEAT_INTERVAL_MS = 5000;

const directives = new Set([
  'default-src', 'script-src', 'script-src-elem', 'script-src-attr', 'style-src', 'style-src-elem', 'style-src-attr',
  'img-src', 'font-src', 'media-src', 'connect-src', 'worker-src', 'frame-src', 'object-src', 'base-uri', 'form-action',
]);
const namedControls = new Set([
  'rescan-button', 'reconnect-button', 'retry-permission-button', 'manual-capture-button', 'choose-directory-button',
  'open-directory-button', 'reset-defaults-button', 'preview-enable-camera-button', 'open-logs',
]);
const controlSelector = 'button, input, select, textarea, summary, a, details';

export interface DiagnosticsPage {
  readonly window: Window;
  readonly document: Document;
  readonly userAgent: string;
}

export function interaction_stage(control: Element, type: string): string {
  const candidates = [control.getAttribute('data-testid'), ...Array.from(control.classList)];
  const named = candidates.find((name): name is string => name !== null && namedControls.has(name));
  return named ?? `${control.tagName.toLowerCase()}_${type}`;
}

export function install_diagnostics_hooks(
  queue: RuntimeLogQueue,
  heartbeat: (visible: boolean) => Promise<unknown>,
  root: Element,
  page: DiagnosticsPage,
  detailed: DetailedLogging,
  clock: Clock,
): () => void {
  const { window, document } = page;
  const removers: (() => void)[] = [];
  const listen = (target: EventTarget, type: string, handler: (event: Event) => void, capture = false) => {
    target.addEventListener(type, handler, capture);
    removers.push(() => target.removeEventListener(type, handler, capture));
  };

  let beating = false;
  let stopped = false;
  const beat = () => {
    if (beating || stopped) return;
    beating = true;
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(heartbeat(!document.hidden));
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then((answer) => {
      const flag = typeof answer === 'object' && answer !== null ? (answer as { detailed?: unknown }).detailed : undefined;
      if (typeof flag === 'boolean') detailed.set(flag);
    }, () => undefined).finally(() => { beating = false; });
  };

  listen(window, 'error', () => queue.record({ event: 'ui_error', phase: 'failure', errorCode: 'UNKNOWN' }));
  listen(window, 'unhandledrejection', (event) => {
    const reason = (event as PromiseRejectionEvent).reason;
    queue.record({ event: 'promise_rejection', phase: 'failure', errorCode: error_code_of(reason) ?? 'UNKNOWN' });
  });
  listen(document, 'securitypolicyviolation', (event) => {
    const directive = (event as SecurityPolicyViolationEvent).violatedDirective;
    queue.record({ event: 'csp_violation', phase: 'failure', stage: directives.has(directive) ? directive : 'unknown_directive' });
  });
  for (const type of ['click', 'change', 'toggle']) {
    listen(root, type, (event) => {
      const target = event.target as Element | null;
      if (!target || typeof target.closest !== 'function') return;
      const control = target.closest(controlSelector);
      if (!control || !root.contains(control)) return;
      if (type === 'toggle' && control.tagName.toLowerCase() !== 'details') return;
      queue.record({ event: 'ui_interaction', phase: 'info', stage: interaction_stage(control, type) });
    }, true);
  }
  listen(document, 'visibilitychange', beat);

  // WebView2 names its own version as "Edg/…"; WebKit views as "AppleWebKit/…".
  const version = (/\bEdg\/([0-9][0-9.]*)/.exec(page.userAgent) ?? /\bAppleWebKit\/([0-9][0-9.]*)/.exec(page.userAgent))?.[1];
  if (version) queue.record({ event: 'application', phase: 'info', stage: `webview_${version}` });

  beat();
  const interval = clock.setInterval(beat, HEARTBEAT_INTERVAL_MS);
  return () => {
    stopped = true;
    clock.clearInterval(interval);
    for (const remove of removers.splice(0)) remove();
  };
}

// The page's entry: finds the mount point, starts the application on it, mounts the view and
// runs the start-up. Failures before the application exists go to a log queue of their own, and
// a page that could not start says so in place of its loading text.
import { error_code_of } from '../bridge/app_error';
import { DetailedLogging } from '../diagnostics/detailed_logging';
import { page_platform, type PagePlatform } from '../platform/page_platform';
import { show_mount_failure } from '../views/shell';
import { page_command_facade, runtime_log_queue } from './app_core';
import { start_application, type Application, type StartOptions } from './start_application';

export const ROOT_MISSING_TEXT = '[tallmarsh] 找不到 #app 掛載點';

export function mount_application(options: StartOptions = {}): Application | null {
  const platform: PagePlatform = { ...page_platform(), ...options.platform };
  const { clock } = platform;
  // Only a facade over the desktop bridge has a runtime log to write to.
  let facade = options.facade ?? null;
  const log = runtime_log_queue(() => facade, new DetailedLogging(), clock);
  if (facade === null && platform.bridge !== null) facade = page_command_facade(platform.bridge, log, clock, platform.ids);

  const root = platform.document.getElementById('app');
  if (root === null) {
    log.record({ event: 'bootstrap', phase: 'failure', stage: 'root_missing', errorCode: 'RUNTIME_UNAVAILABLE' });
    platform.console.error(ROOT_MISSING_TEXT);
    return null;
  }
  try {
    const app = start_application(root, { ...options, platform });
    app.ui.mount();
    platform.window.addEventListener('beforeunload', () => { void app.shutdown(); }, { once: true });
    void app.initialize().catch((error: unknown) => fail(error));
    return app;
  } catch (error) {
    fail(error);
    return null;
  }

  function fail(error: unknown): void {
    log.record({ event: 'bootstrap', phase: 'failure', errorCode: error_code_of(error) ?? 'UNKNOWN' });
    if (root !== null) show_mount_failure(root);
  }
}

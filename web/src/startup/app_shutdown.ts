// The application's end: every part stops once, in order, each step running even when the one
// before failed; a drain waits for the queues' writes. Until then the browser-only store follows
// the page's life (closed when the page goes away, taken up again when it comes back).
import { queue_microtask } from '../platform/clock';
import type { PagePlatform } from '../platform/page_platform';
import type { UpdateController } from '../update/update_controller';
import type { AppShell } from '../views/shell';
import { follow_page_lifetime } from './store_page_lifetime';
import type { AppController } from './app_controller';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import type { CameraStack } from './camera_stack';
import type { ProviderReadiness } from './provider_readiness';
import type { ReceiptStack } from './receipt_stack';
import type { StartupRun } from './startup_run';

export interface AppShutdownDeps {
  platform: Pick<PagePlatform, 'window'>;
  core: AppCore;
  session: AppSession;
  updates: Pick<UpdateController, 'dispose'>;
  readiness: Pick<ProviderReadiness, 'reset'>;
  camera: Pick<CameraStack, 'cancelPendingStreamWork'>;
  run: Pick<StartupRun, 'stop'>;
  receipts: Pick<ReceiptStack, 'pipeline' | 'uploads' | 'snapshots' | 'cropper'>;
  ui: Pick<AppShell, 'unmount'>;
  controller: Pick<AppController, 'shutdown'>;
}

export type Shutdown = (options?: { drain?: boolean }) => Promise<void>;

function attempt(step: () => void): void {
  try {
    step();
  } catch {
    // each shutdown step runs even when the one before failed
  }
}

/** The shutdown of the application, the same promise for every call; closes the store when the page goes away. */
export function build_app_shutdown(deps: AppShutdownDeps): Shutdown {
  const { platform, core, session, receipts } = deps;
  const { facade, store, log } = core;
  const { pipeline, uploads, snapshots } = receipts;
  const lifetime = follow_page_lifetime(platform.window, facade);
  let shutdownPromise: Promise<void> | null = null;
  return (options = {}) => {
    shutdownPromise ??= (async () => {
      session.stop();
      deps.updates.dispose();
      log.record({ event: 'shutdown', phase: 'start' });
      core.removeHooks();
      deps.readiness.reset({ keepReady: false });
      deps.camera.cancelPendingStreamWork();
      deps.run.stop();
      pipeline.dispose();
      uploads.dispose();
      snapshots.dispose();
      if (typeof facade.cancelAllOcr === 'function') await facade.cancelAllOcr().catch(() => undefined);
      attempt(() => store.setStartup({ ...store.getState().startup, status: 'disposed' }));
      attempt(() => deps.ui.unmount());
      attempt(() => { void Promise.resolve(receipts.cropper.dispose?.()).catch(() => undefined); });
      attempt(() => deps.controller.shutdown());
      log.record({ event: 'shutdown', phase: 'success' });
      if (options.drain) await Promise.all([pipeline.idle(), uploads.idle(), snapshots.idle()]);
      lifetime.dispose();
      await lifetime.close();
      queue_microtask(() => log.dispose());
    })();
    return shutdownPromise;
  };
}

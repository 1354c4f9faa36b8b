// The application's updates: the update controller over the updater, busy while a folder is
// being picked, the recent list starts, a capture or edit runs or receipts wait for OCR or
// upload; an install first makes the page inert, pauses the controller and both queues and lets
// every write drain, and gives everything back if it does not go ahead.
import type { PagePlatform } from '../platform/page_platform';
import { UpdaterAdapter, type UpdatePort } from '../update/update_adapter';
import { UpdateController } from '../update/update_controller';
import type { AppController } from './app_controller';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import type { ForwardPort } from './forward_port';
import type { ReceiptStack } from './receipt_stack';
import type { StartupPort } from './startup_run';

export interface AppUpdatesDeps {
  root: HTMLElement;
  platform: Pick<PagePlatform, 'bridge' | 'clock' | 'storage'>;
  core: Pick<AppCore, 'facade' | 'settings'>;
  session: AppSession;
  controller: Pick<AppController, 'isBusyForUpdate' | 'pauseForUpdate' | 'resumeAfterUpdate'>;
  receipts: Pick<ReceiptStack, 'recent' | 'ocrQueue' | 'uploads' | 'pipeline'>;
  startup: ForwardPort<StartupPort>;
  /** Replaces the desktop shell's updater. */
  updatePort?: UpdatePort;
}

/** Prepares an install; the answer gives everything back, and none means the install waits. */
function install_preparation(deps: AppUpdatesDeps): () => Promise<(() => void) | null> {
  const { root, core, session, controller, startup } = deps;
  const { recent, pipeline, uploads } = deps.receipts;
  return async () => {
    if (session.isStopped() || startup.get().isPicking() || recent.isStarting() || !controller.pauseForUpdate()) return null;
    const formerInert = root.inert;
    root.inert = true;
    pipeline.pauseAdmission();
    uploads.pauseAdmission();
    let restored = false;
    const restore = () => {
      if (restored) return;
      restored = true;
      root.inert = formerInert;
      controller.resumeAfterUpdate();
      if (!session.isStopped()) {
        pipeline.resumeAdmission();
        void uploads.resumeAdmission();
      }
    };
    try {
      await Promise.all([pipeline.idle(), uploads.idle(), core.settings.idle()]);
      if (session.isStopped()) {
        restore();
        return null;
      }
      await core.facade.prepareAppUpdateInstall();
      return restore;
    } catch (error) {
      restore();
      throw error;
    }
  };
}

export function build_app_updates(deps: AppUpdatesDeps): UpdateController {
  const { platform, core, controller, startup } = deps;
  const { facade } = core;
  const { recent, ocrQueue, uploads } = deps.receipts;
  return new UpdateController({
    port: deps.updatePort ?? new UpdaterAdapter({
      ...(typeof facade.getAppUpdateInfo === 'function' ? { getAppUpdateInfo: () => facade.getAppUpdateInfo() } : {}),
      bridge: platform.bridge,
    }),
    clock: platform.clock,
    storage: platform.storage,
    isBusy: () => startup.get().isPicking() || recent.isStarting() || controller.isBusyForUpdate() ||
      ocrQueue.getPendingCount() > 0 || uploads.isBusy(),
    prepareInstall: install_preparation(deps),
  });
}

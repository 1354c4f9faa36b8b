// The application's view: the shell over the main controller, with the preview panel and the
// recent list it places, the saved photos' previews (tracked, and refused where the facade
// cannot read photos) and the action that opens the log window.
import { make_app_error, to_app_error } from '../bridge/app_error';
import type { PagePlatform } from '../platform/page_platform';
import { PhotoPreviewLoader } from '../receipts/photo_preview_loader';
import type { PhotoPreviewSource } from '../views/preview_photo';
import { AppShell, type ShellIntents } from '../views/shell';
import type { ShellPanelFactories } from '../views/shell_panels';
import type { AppController } from './app_controller';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import type { AppVideo } from './camera_stack';
import { shell_panel_factories } from './shell_panel_factories';

export const PREVIEW_UNAVAILABLE_MESSAGE = '此環境無法讀取照片預覽';
export const LOG_WINDOW_FAILED = '無法開啟日誌視窗';

export interface AppShellDeps {
  root: HTMLElement;
  platform: PagePlatform;
  core: AppCore;
  session: AppSession;
  controller: AppController;
  video: AppVideo;
  /** Replaces the facade's photo reader. */
  photoPreviewLoader?: PhotoPreviewSource;
  /** Replace the preview panel and the recent list. */
  panels?: ShellPanelFactories;
}

function photo_previews(deps: AppShellDeps): PhotoPreviewSource {
  const { core, platform } = deps;
  const { facade } = core;
  const readPhotoBytes = facade.readPhotoBytes;
  const loader: PhotoPreviewSource = deps.photoPreviewLoader ?? (typeof readPhotoBytes === 'function'
    ? new PhotoPreviewLoader(facade, platform.objectUrls)
    : { load: () => Promise.reject(make_app_error('STORAGE_UNAVAILABLE', PREVIEW_UNAVAILABLE_MESSAGE)) });
  return { load: (path) => core.track('preview', () => loader.load(path)) };
}

export function build_app_shell(deps: AppShellDeps): AppShell {
  const { root, platform, core, controller } = deps;
  const { facade, store, notices } = core;
  const { clock } = platform;
  const ui = new AppShell({
    // The controller's batch statistics are those of the cloud intents: a BatchStatistics or null.
    root, intents: controller as AppController & ShellIntents, store, clock, frames: platform.animationFrames,
    storage: platform.storage,
    supportedOcrProviders: deps.session.ocrProviders(),
    panels: deps.panels ?? shell_panel_factories({
      video: deps.video as unknown as HTMLVideoElement, intents: controller, previews: photo_previews(deps),
      getState: () => store.getState(), clock, createResizeObserver: platform.createResizeObserver,
    }),
  });
  const openLogWindow = facade.openLogWindow;
  ui.setDiagnosticsAction(typeof openLogWindow !== 'function' ? null : async () => {
    try {
      await facade.openLogWindow();
    } catch (error) {
      notices.notifyError(to_app_error(error, LOG_WINDOW_FAILED));
    }
  });
  return ui;
}

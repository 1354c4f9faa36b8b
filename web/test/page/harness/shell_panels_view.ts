// Test page: the application shell with its real panels (preview and recent list) over the
// application core's store, for layout and focus in the browser. The controller's intents are
// stand-ins that record their calls; the test drives the store through `window.__views`.
import { probe_runtime_capabilities } from '../../../src/bridge/runtime_capabilities';
import { page_animation_frames } from '../../../src/platform/camera_platform';
import { system_clock } from '../../../src/platform/clock';
import { find_local_storage } from '../../../src/platform/local_storage';
import { page_platform } from '../../../src/platform/page_platform';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { create_work_record } from '../../../src/receipts/work_record';
import { build_app_core } from '../../../src/startup/app_core';
import { shell_panel_factories } from '../../../src/startup/shell_panel_factories';
import type { PreviewIntents } from '../../../src/views/preview_panel';
import type { RecentPhotoIntents } from '../../../src/views/recent_list_types';
import { AppShell, type ShellIntents } from '../../../src/views/shell';

const root = document.getElementById('app')!;
const foundation = build_app_core(root, page_platform(), {});
const calls: [string, unknown[]][] = [];
const intents = new Proxy({} as ShellIntents & PreviewIntents & RecentPhotoIntents, {
  get: (_target, name) => {
    if (typeof name !== 'string' || name === 'then' || name === 'getBatchStatistics') return undefined;
    return (...args: unknown[]) => {
      calls.push([name, args]);
      return Promise.resolve(name.startsWith('update') ? true : undefined);
    };
  },
});
const panels = shell_panel_factories({
  video: document.createElement('video'),
  intents,
  previews: { load: async () => ({ url: '/logos/logo-1-smart-lens.svg', release: () => undefined }) },
  getState: () => foundation.store.getState(),
  clock: system_clock,
  createResizeObserver: (callback) => new ResizeObserver(callback),
});
const shell = new AppShell({
  root, intents, store: foundation.store, clock: system_clock, frames: page_animation_frames, storage: find_local_storage(),
  panels,
});
shell.mount();

function record(fileName: string, patch: Partial<RecentPhotoRecord> = {}): RecentPhotoRecord {
  const work = create_work_record(`r-${fileName}`, 'windows-media-ocr');
  if (patch.ocrCompleted) work.ocr.status = 'succeeded';
  return {
    absolutePath: `/home/user/Pictures/Kestrova/${fileName}`, fileName, overwritten: false, capturedAt: Date.now(),
    batchId: null, batchName: 'BATCH_20261214', category: null, characterCount: 0, invoiceNumber: null, invoicePeriod: null,
    invoiceDate: null, ocrCompleted: false, work, uploadStatus: null, uploadAttempts: 0, uploadedAt: null, ...patch,
  };
}

Object.assign(window, { __views: { store: foundation.store, calls, record } });
void (async () => {
  foundation.store.setStartup({ status: 'loading', errorCode: null, recovery: null });
  foundation.capabilities = await probe_runtime_capabilities(foundation.facade, system_clock, foundation.expectedKind);
  foundation.store.setSettings(await foundation.settings.load({ strict: true }));
  foundation.store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  shell.setRuntimeCapabilities(foundation.capabilities);
  shell.setSupportedOcrProviders(await foundation.facade.getSupportedOcrProviders());
  document.body.dataset['shellReady'] = 'true';
})();

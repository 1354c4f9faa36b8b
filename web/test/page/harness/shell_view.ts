// Test page: the application shell over the real application core (bridge, store, notices,
// settings) with the update controller on the updater adapter. The controller's intents are
// stand-ins, except the login, which stores the key through the credential command only.
import { to_app_error } from '../../../src/bridge/app_error';
import { probe_runtime_capabilities } from '../../../src/bridge/runtime_capabilities';
import { page_animation_frames } from '../../../src/platform/camera_platform';
import { system_clock } from '../../../src/platform/clock';
import { find_local_storage } from '../../../src/platform/local_storage';
import { find_native_bridge } from '../../../src/platform/native_bridge';
import { page_platform } from '../../../src/platform/page_platform';
import { build_app_core } from '../../../src/startup/app_core';
import { AppShell, type ShellIntents } from '../../../src/views/shell';
import { UpdaterAdapter } from '../../../src/update/update_adapter';
import { UpdateController } from '../../../src/update/update_controller';

const root = document.getElementById('app')!;
const bridge = find_native_bridge();
const storage = find_local_storage();
const foundation = build_app_core(root, page_platform(), {});
const login = async (key: string) => {
  try {
    await foundation.facade.setUploadCredential(key);
    return { ok: true };
  } catch (error) {
    return { ok: false, message: to_app_error(error).message };
  }
};
const intents = new Proxy({} as ShellIntents, {
  get: (_target, name) => {
    if (name === 'loginWithCredential') return login;
    if (name === 'then' || name === 'getBatchStatistics') return undefined;
    return () => Promise.resolve(undefined);
  },
});
const updates = new UpdateController({
  port: new UpdaterAdapter({ getAppUpdateInfo: () => foundation.facade.getAppUpdateInfo(), bridge }),
  clock: system_clock, storage, isBusy: () => false, prepareInstall: async () => null,
});
const shell = new AppShell({
  root, intents, store: foundation.store, clock: system_clock, frames: page_animation_frames, storage,
});
shell.setAppUpdates(updates);
shell.mount();
void (async () => {
  foundation.store.setStartup({ status: 'loading', errorCode: null, recovery: null });
  foundation.capabilities = await probe_runtime_capabilities(foundation.facade, system_clock, foundation.expectedKind);
  foundation.store.setSettings(await foundation.settings.load({ strict: true }));
  foundation.store.setStartup({ status: 'ready', errorCode: null, recovery: null });
  shell.setRuntimeCapabilities(foundation.capabilities);
  shell.setSupportedOcrProviders(await foundation.facade.getSupportedOcrProviders());
  foundation.store.setOcrBacklog({ pending: 2, running: 1, failed: 0 });
  await updates.start();
  document.body.dataset['shellReady'] = 'true';
})();

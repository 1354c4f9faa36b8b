// @vitest-environment happy-dom
// The whole application over FakeNative: built, mounted and started as the page does it, then
// shut down; and the page entry's two failures (no mount point, a start that throws).
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DATABASE_NAME, MetaKeys, Stores } from '../../../src/browser/browser_database';
import { BROWSER_PHOTO_FOLDER } from '../../../src/browser/snapshot_path';
import { AlwaysPassDetector } from '../../../src/detect/document_gate';
import { system_clock } from '../../../src/platform/clock';
import { SNAPSHOT_RELEASE_KEY } from '../../../src/receipts/snapshot_release_ledger';
import { create_work_record, new_upload_state } from '../../../src/receipts/work_record';
import type { StorageArea } from '../../../src/platform/local_storage';
import type { PagePlatform } from '../../../src/platform/page_platform';
import { mount_application, ROOT_MISSING_TEXT } from '../../../src/startup/mount_application';
import { start_application } from '../../../src/startup/start_application';
import { MOUNT_FAILED_TEXT } from '../../../src/views/shell';
import type { UpdatePort } from '../../../src/update/update_adapter';
import { MemoryLocks } from '../../support/browser_harness';
import { FakeMediaSource } from '../../support/fake_media';
import { FakeNative } from '../../support/fake_native';

type Logged = Record<string, unknown>;

function memory_storage(): StorageArea {
  const map = new Map<string, string>();
  return { getItem: (key) => map.get(key) ?? null, setItem: (key, value) => { map.set(key, value); } };
}

function page(fake: FakeNative) {
  const console = { log: vi.fn(), error: vi.fn() };
  const platform: Partial<PagePlatform> = {
    bridge: { invoke: fake.invoke, channel: fake.channel, convertFileSrc: fake.convertFileSrc },
    clock: system_clock,
    ids: { randomUuid: () => crypto.randomUUID(), random: () => 0.5 },
    storage: memory_storage(),
    window, document,
    webViewInfo: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', platform: 'Linux x86_64', desktop: true },
    console,
    mediaDevices: null,
    animationFrames: { request: (callback) => setTimeout(callback, 0), cancel: (handle) => clearTimeout(handle as number) },
    objectUrls: { create: () => 'blob:photo', revoke: () => undefined },
    createCropWorker: () => { throw new Error('no worker in units'); },
    testVideoDocument: null,
    yieldToEventLoop: () => Promise.resolve(),
  };
  return { platform, console };
}

function ready_native(): FakeNative {
  const fake = new FakeNative();
  fake.script('probe_ocr_provider', () => ({ ready: true }));
  return fake;
}

/** Lets the log queue hand its records to the fake. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

const startupStages = (fake: FakeNative) => (fake.logged as Logged[])
  .filter((event) => event['event'] === 'startup').map((event) => `${String(event['phase'])} ${String(event['stage'])}`);

afterEach(() => {
  document.body.innerHTML = '';
});

describe('start_application', () => {
  it('builds the application, runs every stage to "ready" and shuts down once', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const root = document.getElementById('app')!;
    const fake = ready_native();
    const { platform } = page(fake);
    const app = start_application(root, { platform, media: new FakeMediaSource() });
    expect(app.store.getState().startup.status).toBe('idle');
    app.ui.mount();
    await app.initialize();
    await settle();

    expect(app.store.getState().startup).toMatchObject({ status: 'ready', errorCode: null });
    expect(app.store.getState().settings.saveDirectory).toBe(fake.defaultPictureDirectory);
    expect(startupStages(fake).filter((line) => line.startsWith('success'))).toEqual([
      'success runtime', 'success settings', 'success credential', 'success credential_state', 'success today_batch',
      'success providers', 'success directory', 'success recovery', 'success processing_restore',
      'success upload_restore', 'success processing_resume', 'success upload_resume',
    ]);
    expect((fake.logged as Logged[]).filter((e) => e['event'] === 'bootstrap').map((e) => e['phase']))
      .toEqual(['start', 'success']);
    expect(app.getDiagnostics().map((e) => `${e.name} ${e.phase}`)).toContain('recovery success');
    expect(root.classList.contains('app-shell')).toBe(true);
    expect(root.querySelector('[data-testid="preview-section"] video')).not.toBeNull();
    expect(root.querySelector('[data-testid="recent-photos-section"]')).not.toBeNull();

    const first = app.shutdown();
    expect(app.shutdown({ drain: true })).toBe(first);
    await first;
    await settle();
    expect(app.store.getState().startup.status).toBe('disposed');
    expect(fake.named('cancel_all_ocr')).toHaveLength(1);
    expect((fake.logged as Logged[]).filter((e) => e['event'] === 'shutdown').map((e) => e['phase']))
      .toEqual(['start', 'success']);
    expect(root.classList.contains('app-shell')).toBe(false);
    await app.initialize();
    expect(app.store.getState().startup.status).toBe('disposed');
  });

  // The gate's detectors come from the page's composition; a switch that is on must give one.
  it('a document gate switched on uses the page\'s detectors, not the pass-all one', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    const fake = ready_native();
    const { platform } = page(fake);
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    app.ui.mount();
    await app.initialize();
    expect(app.controller.getActiveDocumentDetector()).toBeInstanceOf(AlwaysPassDetector);
    for (const switches of [{ qrEnabled: true }, { paperEnabled: true }]) {
      app.controller.applyDocumentDetectionSettings({ enabled: true, ...switches });
      expect(app.controller.getActiveDocumentDetector()).not.toBeInstanceOf(AlwaysPassDetector);
    }
    app.controller.applyDocumentDetectionSettings({ enabled: false, paperEnabled: true });
    expect(app.controller.getActiveDocumentDetector()).toBeInstanceOf(AlwaysPassDetector);
    await app.shutdown();
  });

  it('keeps the receipts recovery finds invalid: nothing deletes them once the start-up is ready', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const sidecar = `${fake.defaultPictureDirectory}/20261214_101010.jpg.json`;
    fake.writeFile(`${fake.defaultPictureDirectory}/20261214_101010.jpg`, new Uint8Array([0xff, 0xd8]));
    fake.writeFile(sidecar, '{"work": "not a work record"}');
    const { platform } = page(fake);
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    app.ui.mount();
    await app.initialize();
    await settle();

    expect(app.store.getState().startup.status).toBe('ready');
    expect(app.store.getState().startup.recovery?.['invalid']).toBe(1);
    expect(fake.named('delete_invalid_receipt')).toEqual([]);
    expect(fake.files.has(sidecar)).toBe(true);
    await app.shutdown();
  });

  it('re-uploads a retired revision of unknown outcome as the queue uploads: one operation, its log records, the low-points warning', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const folder = fake.defaultPictureDirectory;
    const photo = `${folder}/20261214_101010.jpg`;
    const snapshot = '/fake/receipt-work/r-1.1.20261214_101010.jpg';
    fake.writeFile(photo, new Uint8Array([0xff, 0xd8]));
    fake.writeFile(snapshot, new Uint8Array([0xff, 0xd8]));
    const work = { ...create_work_record('r-1', 'none'), contentRevision: 2, metadataVersion: 3, captureStatus: 'ready' };
    const retired = {
      receiptId: 'r-1', contentRevision: 1, snapshotPath: snapshot,
      upload: { ...new_upload_state(), status: 'outcome_unknown', attempts: 1, operationId: 'r-1:1' }, context: { batchName: 'BATCH_A' },
    };
    fake.writeFile(`${photo}.json`, JSON.stringify({
      timestamp: '2026-12-14T02:10:10.000Z', batchName: 'BATCH_A', invoiceNumber: 'AB12345678', work, retiredUploads: [retired],
    }));
    fake.settingsText = JSON.stringify({ saveDirectory: folder, uploadEnabled: true });
    fake.credentialStored = true;
    fake.script('list_remote_batch_documents', () => []);
    fake.script('list_remote_batches', () => []);
    fake.script('fetch_me', () => ({ email: 'me@example.com' }));
    fake.script('upload_invoice_photo', () => ({ available_points: 5 }));
    const { platform } = page(fake);
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    const notices: string[] = [];
    app.store.subscribeBranches(['notice'], (changed) => { if (changed.notice) notices.push(changed.notice.message); });
    app.ui.mount();
    await app.initialize();
    for (let i = 0; i < 4; i += 1) await settle();

    expect(fake.named('upload_invoice_photo').map((call) => call.args['filePath'])).toEqual([snapshot]);
    expect((fake.logged as Logged[]).filter((e) => e['event'] === 'upload').map((e) => e['phase'])).toEqual(['start', 'success']);
    expect(app.getDiagnostics().map((e) => `${e.name} ${e.phase}`)).toContain('upload success');
    expect(notices.some((message) => message.startsWith('可用積分偏低：5 分'))).toBe(true);
    await app.shutdown();
  });

  it('once ready, frees the copies of receipts at rest and the releases an earlier run still owes', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const folder = fake.defaultPictureDirectory;
    const resting = '/fake/receipt-work/r-a.1.20261214_101010.jpg';
    const owed = '/fake/receipt-work/r-gone.1.20261214_090909.jpg';
    fake.writeFile(`${folder}/20261214_101010.jpg`, new Uint8Array([0xff, 0xd8]));
    fake.files.set(resting, new Uint8Array([0xff, 0xd8]));
    fake.files.set(owed, new Uint8Array([0xff, 0xd8]));
    const work = { ...create_work_record('r-a', 'none'), snapshotPath: resting };
    fake.writeFile(`${folder}/20261214_101010.jpg.json`, JSON.stringify({ timestamp: '2026-12-14T02:10:10.000Z', work }));
    const { platform } = page(fake);
    platform.storage!.setItem(SNAPSHOT_RELEASE_KEY, JSON.stringify([owed]));
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    app.ui.mount();
    await app.initialize();
    for (let i = 0; i < 50 && (fake.files.has(resting) || fake.files.has(owed)); i += 1) await settle();

    expect(app.store.getState().startup.status).toBe('ready');
    expect([fake.files.has(resting), fake.files.has(owed)]).toEqual([false, false]);
    // The owed one first; the resting one perhaps twice, when recognition, resumed for the ready
    // provider, made its copy again before it ended.
    const released = fake.named('release_photo_snapshot').map((call) => call.args['snapshotPath']);
    expect(released[0]).toBe(owed);
    expect(released.slice(1).every((path) => path === resting)).toBe(true);
    expect(JSON.parse(fake.files.get(`${folder}/20261214_101010.jpg.json`) as string).work.snapshotPath).toBeNull();
    expect(platform.storage!.getItem(SNAPSHOT_RELEASE_KEY)).toBe('[]');
    await app.shutdown();
  });

  it('a stored settings file that is not JSON fails the start-up with CONFIG_READ_FAILED and offers only a retry', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    fake.settingsText = '{not json';
    const { platform } = page(fake);
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    app.ui.mount();
    await app.initialize();

    expect(app.store.getState().startup).toMatchObject({ status: 'failed', errorCode: 'CONFIG_READ_FAILED' });
    const notice = app.store.getState().notice;
    expect(notice?.message).toBe('設定無法讀取，原始設定已保留。請確認存取權限與設定檔格式後重試。');
    expect(notice?.actions?.map((action) => action.label)).toEqual(['重試復原']);
    await app.shutdown();
  });
});

describe('the save folder\'s capacity', () => {
  // A folder of receipts left by earlier runs: ready, recognised, nothing to upload.
  function lay_down(fake: FakeNative, count: number): string[] {
    const folder = fake.defaultPictureDirectory;
    const paths: string[] = [];
    for (let n = 0; n < count; n += 1) {
      const base = create_work_record(`old-${n}`, 'none');
      const work = { ...base, metadataVersion: 1, ocr: { ...base.ocr, status: 'succeeded' } };
      const path = `${folder}/old_${n}.jpg.json`;
      fake.writeFile(path, JSON.stringify({ timestamp: '2026-10-01T10:00:00.000Z', work }));
      paths.push(path);
    }
    return paths;
  }

  it('a clean-up that leaves room takes the warning away: the folder is counted anew', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const old = lay_down(fake, 9_600);
    fake.script('clean_old_photos', (args) => {
      if (args['dryRun'] !== true) for (const path of old.slice(0, 200)) fake.files.delete(path);
      return { eligible: 200, removed: args['dryRun'] === true ? 0 : 200 };
    });
    const { platform } = page(fake);
    const app = start_application(document.getElementById('app')!, { platform, media: new FakeMediaSource() });
    app.ui.mount();
    await app.initialize();
    expect(app.store.getState().notice).toMatchObject({ dedupeKey: 'folder-capacity',
      message: expect.stringContaining('此儲存資料夾已有 9,600 筆收據，接近 10,000 筆上限') });

    await app.controller.cleanOldPhotos(true);
    expect(app.store.getState().notice).toMatchObject({ dedupeKey: 'folder-capacity' });
    await app.controller.cleanOldPhotos(false);
    expect(app.store.getState().notice?.dedupeKey).not.toBe('folder-capacity');
    await app.shutdown();
  }, 60_000);
});

describe('browser-only mode', () => {
  it('without a bridge the application runs over the browser store and starts "ready" without OCR or upload', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const unused = new FakeNative();
    const { platform } = page(unused);
    const app = start_application(document.getElementById('app')!, {
      platform: {
        ...platform, bridge: null, locks: new MemoryLocks(),
        indexedDb: { factory: new IDBFactory(), keyRange: IDBKeyRange as unknown as typeof globalThis.IDBKeyRange },
      },
      media: new FakeMediaSource(),
    });
    app.ui.mount();
    await app.initialize();

    expect(app.store.getState().startup).toMatchObject({ status: 'ready', errorCode: null });
    expect(app.store.getState().settings.saveDirectory).toBe(BROWSER_PHOTO_FOLDER);
    expect(unused.calls).toEqual([]);
    await app.shutdown();
  });
});

describe('the browser store\'s writer lease', () => {
  async function writer_record(factory: IDBFactory): Promise<Record<string, unknown>> {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(DATABASE_NAME);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    try {
      return await new Promise((resolve, reject) => {
        const request = db.transaction(Stores.meta).objectStore(Stores.meta).get(MetaKeys.writer);
        request.onsuccess = () => resolve(request.result as Record<string, unknown>);
        request.onerror = () => reject(request.error);
      });
    } finally {
      db.close();
    }
  }

  it.each([
    ['the shutdown', async (app: ReturnType<typeof start_application>) => { await app.shutdown(); }],
    ['the page being hidden', async () => { window.dispatchEvent(new Event('pagehide')); await settle(); }],
  ])('goes inactive at %s', async (_name, end) => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const factory = new IDBFactory();
    const { platform } = page(new FakeNative());
    const app = start_application(document.getElementById('app')!, {
      platform: {
        ...platform, bridge: null, locks: new MemoryLocks(),
        indexedDb: { factory, keyRange: IDBKeyRange as unknown as typeof globalThis.IDBKeyRange },
      },
      media: new FakeMediaSource(),
    });
    app.ui.mount();
    await app.initialize();
    expect(await writer_record(factory)).toMatchObject({ active: true });
    await end(app);
    expect(await writer_record(factory)).toMatchObject({ active: false });
    await app.shutdown();
  });
});

describe('update installation', () => {
  it('makes the page inert, drains the work and asks the back end before the installer starts; then restores', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const root = document.getElementById('app')!;
    const fake = ready_native();
    const { platform } = page(fake);
    const duringInstall: Array<{ inert: boolean; prepared: number }> = [];
    const updatePort: UpdatePort = {
      info: async () => ({ version: '0.2.1', supported: true, configured: true }),
      check: async () => ({
        version: '0.3.0', body: '',
        download: async (progress) => { progress(10, 10); },
        install: async () => { duringInstall.push({ inert: root.inert, prepared: fake.named('prepare_app_update_install').length }); },
        close: async () => undefined,
      }),
    };
    const app = start_application(root, { platform, media: new FakeMediaSource(), updatePort });
    app.ui.mount();
    await app.initialize();
    await vi.waitFor(() => expect(app.updates.getState().phase).toBe('available'));
    await app.updates.download();
    await app.updates.install();

    expect(duringInstall).toEqual([{ inert: true, prepared: 1 }]);
    expect(root.inert).toBe(false);
    expect(app.updates.getState().message).toBe('安裝程式已啟動；如應用程式仍開啟，請依安裝提示操作。');
    expect(app.controller.ready).toBe(true);
    await app.shutdown();
  });
});

describe('mount_application', () => {
  it('without a mount point records "root_missing", says so on the console and leaves the page alone', async () => {
    document.body.innerHTML = '<p>other</p>';
    const fake = ready_native();
    const { platform, console } = page(fake);
    expect(mount_application({ platform })).toBeNull();
    await settle();
    expect(fake.logged).toContainEqual(
      { event: 'bootstrap', phase: 'failure', stage: 'root_missing', errorCode: 'RUNTIME_UNAVAILABLE' });
    expect(console.error).toHaveBeenCalledWith(ROOT_MISSING_TEXT);
    expect(document.body.innerHTML).toBe('<p>other</p>');
  });

  it('a start that throws replaces the loading text with the failure text and records it', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const { platform } = page(fake);
    const app = mount_application({
      platform, media: new FakeMediaSource(),
      panels: { createPreview: () => { throw new Error('preview broke'); } },
    });
    expect(app).toBeNull();
    await settle();
    expect(document.getElementById('app')!.textContent).toBe(MOUNT_FAILED_TEXT);
    expect(fake.logged).toContainEqual({ event: 'bootstrap', phase: 'failure', errorCode: 'UNKNOWN' });
  });

  it('mounts the view and runs the start-up; the first "beforeunload" shuts the application down', async () => {
    document.body.innerHTML = '<div id="app">正在載入應用程式…</div>';
    const fake = ready_native();
    const { platform } = page(fake);
    const app = mount_application({ platform, media: new FakeMediaSource() })!;
    await app.initialize();
    expect(app.store.getState().startup.status).toBe('ready');
    window.dispatchEvent(new Event('beforeunload'));
    window.dispatchEvent(new Event('beforeunload'));
    await app.shutdown();
    expect(app.store.getState().startup.status).toBe('disposed');
    expect(fake.named('cancel_all_ocr')).toHaveLength(1);
  });
});

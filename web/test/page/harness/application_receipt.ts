// Test page: the whole application over FakeNative (served as the page's bridge, as in the
// desktop window) with a scripted recognition and upload, on Chromium's fake camera. The view is
// built but not mounted; the test opens the camera through the controller and watches the fake.
import '../../support/fake_bridge_page';
import { create_module_worker } from '../../../src/platform/camera_platform';
import { start_application, type Application } from '../../../src/startup/start_application';
import type { FakeNative } from '../../support/fake_native';

const fake = (window as unknown as { __kestrovaFake: FakeNative }).__kestrovaFake;
let app: Application | null = null;

async function start_receipt_app(workerUrl: string): Promise<string> {
  fake.supportedOcrProviders = ['paddleocr', 'none'];
  fake.credentialStored = true;
  fake.settingsText = JSON.stringify({ uploadEnabled: true, ocrProvider: 'paddleocr' });
  fake.script('probe_ocr_provider', () => ({ ready: true }));
  fake.script('ocr_recognize', () => ({ text: 'AB-12345678 統一發票', confidence: 0.96 }));
  fake.script('upload_invoice_photo', () => ({ ok: true, available_points: 7 }));
  const root = document.createElement('div');
  root.id = 'app';
  // Without the mounted view the preview is placed here: a video that is not shown gets no frames.
  const video = document.createElement('video');
  document.body.append(root, video);
  app = start_application(root, {
    platform: { createCropWorker: () => create_module_worker(workerUrl) },
    video: video as unknown as NonNullable<Parameters<typeof start_application>[1]>['video'],
  });
  await app.initialize();
  await app.controller.reconnect();
  return app.store.getState().startup.status;
}

function receipt_outcome() {
  const names = fake.calls.map((call) => call.cmd);
  const count = (cmd: string) => names.filter((name) => name === cmd).length;
  const sidecars = [...fake.files].filter(([path]) => path.endsWith('.json')).map(([path, text]) => ({ path, text }));
  return {
    status: app?.store.getState().startup.status ?? null,
    notice: app?.store.getState().notice ?? null,
    camera: app?.store.getState().camera.connection ?? null,
    photos: [...fake.files.keys()].filter((path) => /\.(jpg|png)$/.test(path) && !path.startsWith('/fake/')),
    savePhoto: count('save_photo'),
    // The capture's own write session, from its start to its end.
    captureSession: names.slice(names.indexOf('begin_receipt_write'), names.indexOf('end_receipt_write') + 1)
      .filter((name) => name !== 'runtime_log' && name !== 'runtime_heartbeat' && name !== 'read_receipt_metadata'),
    snapshots: fake.named('create_photo_snapshot').map((call) => call.args['sourcePath']),
    recognitions: count('ocr_recognize'),
    uploads: fake.named('upload_invoice_photo').map((call) => call.args),
    snapshotFiles: [...fake.files.keys()].filter((path) => path.startsWith('/fake/receipt-work/')),
    sidecars,
    logged: fake.logged as Record<string, unknown>[],
  };
}

async function stop_receipt_app(): Promise<void> {
  await app?.shutdown({ drain: true });
}

Object.assign(globalThis, { start_receipt_app, receipt_outcome, stop_receipt_app });

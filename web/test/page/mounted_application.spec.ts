// The built page as it runs, with its view mounted, on a still receipt scene played as a USB
// camera: it starts to "ready", the user opens the camera, exactly one automatic capture follows
// and the photo shows in the recent list. Once over FakeNative as the desktop bridge (recognised
// and uploaded), once without a bridge over the page's own IndexedDB store.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { chromium, type Browser, type Page, type TestInfo } from '@playwright/test';
import { expect, ORIGIN, serve_page, test } from './page_fixture';
import { pagePaths } from './page_paths';
import { write_y4m } from '../support/scenes';
import { DATABASE_NAME, MetaKeys, Stores } from '../../src/browser/browser_database';
import { is_snapshot_location } from '../../src/browser/snapshot_path';
import { AppIdentity } from '../../src/settings/app_identity';

test.describe.configure({ timeout: 60_000 });

const bridgeScript = path.join(pagePaths.work, 'mounted-desktop-bridge.js');
let browser: Browser;
let sceneFolder: string;

test.beforeAll(async () => {
  sceneFolder = mkdtempSync(path.join(tmpdir(), 'kestrova-mounted-scene-'));
  const scene = path.join(sceneFolder, 'usb-receipt.y4m');
  write_y4m(scene, 'still-receipt', { width: 640, height: 480, frames: 10 });
  await esbuild.build({
    absWorkingDir: pagePaths.web, entryPoints: ['test/page/harness/mounted_desktop_bridge.ts'], outfile: bridgeScript,
    bundle: true, format: 'iife', target: 'es2022', logLevel: 'warning',
  });
  // An ordinary browser serves the page from a secure origin (camera, random ids): the test origin counts as one.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${scene}`, `--unsafely-treat-insecure-origin-as-secure=${ORIGIN}`],
  });
});

test.afterAll(async () => {
  await browser?.close();
  rmSync(sceneFolder, { recursive: true, force: true });
});

// Automatic capture of a framed receipt, as the browser-only settings store keeps it.
const BROWSER_SETTINGS = JSON.stringify({ autoDetectEnabled: true, receiptFramingMode: 'auto' });

async function open_page(withBridge: boolean, receiptsLaidDown = 0): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-TW', timezoneId: 'Asia/Taipei' });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (withBridge) await page.addInitScript({ path: bridgeScript });
  if (receiptsLaidDown > 0) await page.addInitScript(lay_down_receipts, receiptsLaidDown);
  else await page.addInitScript(([key, text]) => { localStorage.setItem(key, text); },
    [AppIdentity.storageKeys.settings, BROWSER_SETTINGS] as const);
  await serve_page(page, false);
  await page.goto(`${ORIGIN}/`);
  await expect(page.getByTestId('startup-stage')).toHaveAttribute('data-state', 'ready', { timeout: 20_000 });
  return { page, errors };
}

/**
 * Receipts an earlier run left in the fake's save folder, before the page starts: recognised,
 * nothing to upload, too old for the recent list. Runs in the page.
 */
function lay_down_receipts(count: number): void {
  const fake = (window as unknown as { __kestrovaFake: {
    defaultPictureDirectory: string; writeFile(path: string, text: string): void; script(cmd: string, answer: () => unknown): void;
  } }).__kestrovaFake;
  // Points enough: no low-points warning takes the notice's place.
  fake.script('upload_invoice_photo', () => ({ ok: true, available_points: 500 }));
  for (let n = 0; n < count; n += 1) {
    const work = {
      schemaVersion: 2, metadataVersion: 1, receiptId: `old-${n}`, contentRevision: 1, captureStatus: 'ready', snapshotPath: null,
      ocr: { status: 'succeeded', provider: 'none', attempts: 0, lastErrorCode: null },
      upload: { status: 'disabled', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null },
    };
    fake.writeFile(`${fake.defaultPictureDirectory}/old_${n}.jpg.json`, JSON.stringify({ timestamp: '2025-01-01T10:00:00.000Z', work }));
  }
}

/** The user opens the camera; the still scene plays in the preview. */
async function enable_camera(page: Page): Promise<void> {
  const button = page.getByTestId('preview-enable-camera-button');
  await expect(button).toBeVisible();
  await expect(button).toBeEnabled();
  await button.click();
  await expect(button).toBeHidden({ timeout: 15_000 });
  await expect.poll(() => page.getByTestId('preview-video').evaluate((video: HTMLVideoElement) => video.videoWidth),
    { timeout: 15_000 }).toBe(640);
}

async function keep_screenshot(page: Page, info: TestInfo, name: string, title: string, fullPage = false): Promise<void> {
  const file = info.outputPath(name);
  await page.screenshot({ path: file, fullPage });
  await info.attach(title, { path: file, contentType: 'image/png' });
}

type Call = { cmd: string; args: Record<string, unknown> };
const bridge_calls = (page: Page) => page.evaluate(() =>
  (window as unknown as { __kestrovaFake: { calls: Call[] } }).__kestrovaFake.calls.map((call) => call.cmd));

test('desktop: the opened camera takes the still receipt once; it is recognised, uploaded and listed', async ({}, info) => {
  const { page, errors } = await open_page(true);
  expect(await bridge_calls(page)).not.toContain('save_photo');
  await enable_camera(page);

  const rows = page.getByTestId('recent-photo-item');
  await expect(rows).toHaveCount(1, { timeout: 30_000 });
  const row = rows.first();
  await expect(row.getByTestId('upload-badge')).toHaveAttribute('data-status', 'uploaded', { timeout: 20_000 });
  await expect(row.getByTestId('upload-badge')).toHaveText('已上傳');
  await expect(row.getByTestId('recent-photo-invoice')).toContainText('AB-12345678');
  await expect(row.getByTestId('recent-photo-name')).toHaveText(/\.(jpg|png)$/);
  // A valid invoice: counted as such, no suspect or garbage mark on the row.
  await expect(page.getByTestId('batch-stat-valid')).toHaveText('有效1');
  await expect(row.getByTestId('recent-photo-suspect')).toHaveCount(0);
  await expect(row.getByTestId('recent-photo-garbage')).toHaveCount(0);
  // The upload's answer of few points left reaches the view; the stored key's profile names the user.
  await expect(page.getByTestId('notice-box')).toContainText('可用積分偏低：7 分');
  await expect(page.getByTestId('login-status')).toHaveText('林小姐');
  await keep_screenshot(page, info, 'application-1440x900.png', 'application at 1440 × 900');

  // The scene does not change: a second capture would need a change that never comes.
  await page.waitForTimeout(4_000);
  const calls = await bridge_calls(page);
  expect(calls.filter((cmd) => cmd === 'save_photo')).toHaveLength(1);
  expect(calls.filter((cmd) => cmd === 'ocr_recognize')).toHaveLength(1);
  expect(calls.filter((cmd) => cmd === 'upload_invoice_photo')).toHaveLength(1);
  await expect(rows).toHaveCount(1);

  await page.setViewportSize({ width: 900, height: 900 });
  await keep_screenshot(page, info, 'application-900.png', 'application at 900 px', true);
  expect(errors).toEqual([]);
  await page.context().close();
});

// The folder is one receipt short of the warning line: the capture's new receipt crosses it in
// the session, and the warning says what will stop and what to do.
test('desktop: the capture that brings the folder to 9,500 receipts warns that saving there will stop', async () => {
  const { page, errors } = await open_page(true, 9_499);
  await expect(page.getByTestId('notice-box')).toBeHidden();
  await enable_camera(page);
  await expect(page.getByTestId('recent-photo-item')).toHaveCount(1, { timeout: 30_000 });
  await expect(page.getByTestId('notice-box')).toContainText(
    '此儲存資料夾已有 9,500 筆收據，接近 10,000 筆上限；達到上限後將無法在此資料夾儲存新收據。請重新選擇儲存資料夾，新收據將存入新的資料夾。');
  await expect(page.getByTestId('notice-box').getByRole('button', { name: '重新選擇資料夾' })).toBeVisible();
  expect(errors).toEqual([]);
  await page.context().close();
});

type StoredSidecar = { path: string; text: string };
type Stored = { photos: string[]; sidecars: StoredSidecar[]; indexed: string[] };

// What the page's store holds, read straight from its database.
const stored = (page: Page) => page.evaluate(({ name, stores }) => new Promise<Stored>((resolve, reject) => {
  const opening = indexedDB.open(name);
  opening.onerror = () => reject(opening.error);
  opening.onsuccess = () => {
    const db = opening.result;
    const tx = db.transaction([stores.photos, stores.metadata, stores.photoIndex], 'readonly');
    const photos = tx.objectStore(stores.photos).getAll();
    const sidecars = tx.objectStore(stores.metadata).getAll();
    const indexed = tx.objectStore(stores.photoIndex).getAllKeys();
    tx.oncomplete = () => {
      db.close();
      resolve({
        photos: (photos.result as { path: string }[]).map((record) => record.path),
        sidecars: (sidecars.result as { path: string; bytes: Uint8Array }[])
          .map((record) => ({ path: record.path, text: new TextDecoder().decode(record.bytes) })),
        indexed: indexed.result.map(String),
      });
    };
    tx.onerror = () => reject(tx.error);
  };
}), { name: DATABASE_NAME, stores: Stores });


// The writer lease of the page's store, read straight from its database.
const writer_lease = (page: Page) => page.evaluate(({ name, meta, key }) => new Promise<unknown>((resolve, reject) => {
  const opening = indexedDB.open(name);
  opening.onerror = () => reject(opening.error);
  opening.onsuccess = () => {
    const db = opening.result;
    const request = db.transaction(meta, 'readonly').objectStore(meta).get(key);
    request.onsuccess = () => { db.close(); resolve(request.result); };
    request.onerror = () => reject(request.error);
  };
}), { name: DATABASE_NAME, meta: Stores.meta, key: MetaKeys.writer });

// Hidden, the page gives its store's writing up; shown again from the back/forward cache, the
// application takes it up again and its next capture is saved.
test('browser only: a page shown again from the back/forward cache saves its next capture', async () => {
  const { page, errors } = await open_page(false);
  await expect.poll(() => writer_lease(page)).toMatchObject({ epoch: 1, active: true });
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })));
  await expect.poll(() => writer_lease(page)).toMatchObject({ epoch: 1, active: false });
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));

  await enable_camera(page);
  await expect(page.getByTestId('recent-photo-item')).toHaveCount(1, { timeout: 30_000 });
  await expect.poll(async () => (await stored(page)).sidecars.map((sidecar) => JSON.parse(sidecar.text).work?.captureStatus),
    { timeout: 20_000 }).toEqual(['ready']);
  expect(await writer_lease(page)).toMatchObject({ epoch: 2, active: true });
  expect(errors).toEqual([]);
  await page.context().close();
});

test('browser only: the opened camera takes the still receipt once into IndexedDB, listed as ready', async ({}, info) => {
  const { page, errors } = await open_page(false);
  expect(await page.evaluate(() => '__KESTROVA_IPC__' in window)).toBe(false);
  await enable_camera(page);

  const rows = page.getByTestId('recent-photo-item');
  await expect(rows).toHaveCount(1, { timeout: 30_000 });
  // Ready, and with no recognition and no upload in this mode nothing needs the processing copy:
  // the sidecar stops naming it and the store releases it.
  await expect.poll(async () => {
    const { sidecars } = await stored(page);
    return sidecars.map((sidecar) => [JSON.parse(sidecar.text).work?.captureStatus, JSON.parse(sidecar.text).work?.snapshotPath]);
  }, { timeout: 20_000 }).toEqual([['ready', null]]);

  await page.waitForTimeout(4_000);
  const result = await stored(page);
  const originals = result.photos.filter((p) => !is_snapshot_location(p));
  expect(originals).toHaveLength(1);
  const [photo] = originals;
  expect(result.indexed).toEqual([photo]);
  expect(result.sidecars.map((sidecar) => sidecar.path)).toEqual([`${photo}.json`]);
  const sidecar = JSON.parse(result.sidecars[0]!.text);
  expect(sidecar.work.captureStatus).toBe('ready');
  // Taken framed: the receipt's corners are kept; its processing copy is already released.
  expect(sidecar.geometry.corners).toHaveLength(4);
  expect(result.photos.filter((p) => p !== photo)).toEqual([]);
  await expect(rows).toHaveCount(1);
  await expect(rows.first().getByTestId('recent-photo-name')).toHaveText(path.basename(photo!));
  // No recognition and no upload in this mode: the row says it was not recognised, with no upload badge.
  await expect(rows.first().getByTestId('recent-photo-recognition')).toHaveText('未辨識');
  await expect(rows.first().getByTestId('upload-badge')).toHaveCount(0);
  await expect(page.getByTestId('batch-stat-batch')).toHaveText('1 張');
  await keep_screenshot(page, info, 'browser-only-1440x900.png', 'browser-only application at 1440 × 900');
  expect(errors).toEqual([]);
  await page.context().close();
});

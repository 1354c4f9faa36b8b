// The shell with its real panels in Chromium, where layout and focus are real: long texts from
// sidecars stay within their rows, the notice box keeps its buttons while receipts are processed,
// the low-points notice leaves the batch statistics bar clear, a dialog keeps the keyboard, and
// the logo gallery opens inside the page.
import path from 'node:path';
import * as esbuild from 'esbuild';
import type { Page, TestInfo } from '@playwright/test';
import { expect, serve_harness, test } from './page_fixture';
import { pagePaths } from './page_paths';

const ORIGIN = 'http://kestrova-panels.test';
const harness = path.join(pagePaths.work, 'shell-panels-harness.js');

test.beforeAll(async () => {
  await esbuild.build({
    absWorkingDir: pagePaths.web, entryPoints: ['test/page/harness/shell_panels_view.ts'], outfile: harness, bundle: true,
    format: 'esm', target: 'es2022', logLevel: 'warning',
  });
});

async function open_shell(page: Page): Promise<string[]> {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewportSize({ width: 1440, height: 900 });
  await serve_harness(page, ORIGIN, harness);
  return errors;
}

async function keep_screenshot(page: Page, info: TestInfo, name: string, title: string): Promise<void> {
  const file = info.outputPath(name);
  await page.screenshot({ path: file });
  await info.attach(title, { path: file, contentType: 'image/png' });
}

type Views = {
  store: {
    setRecentPhotos(records: unknown[]): void;
    setNotice(notice: unknown): void;
    setOcrBacklog(backlog: { pending: number; running: number; failed: number }): void;
  };
  calls: [string, unknown[]][];
  record(fileName: string, patch?: Record<string, unknown>): unknown;
};

const LOW_POINTS = '可用積分偏低：7 分（上傳時快照，非最終扣費結果）。請及時補充積分。';

/** Shows a notice as the notification centre does. */
const show_notice = (page: Page, message: string, actions: { actionId: string; label: string }[] = []) =>
  page.evaluate(([text, list]) => {
    (window as unknown as { __views: Views }).__views.store.setNotice({
      id: 1, level: 'warning', message: text, actions: list, createdAt: Date.now(), durationMs: null, dedupeKey: 'page-test',
    });
  }, [message, actions] as const);

test('long and reordering texts from sidecars stay within their rows, each in its own direction', async ({ page }, info) => {
  const errors = await open_shell(page);
  await page.evaluate(() => {
    const views = (window as unknown as { __views: Views }).__views;
    views.store.setRecentPhotos([
      views.record('\u202Egpj.exe\u202C', { batchName: '長批次名稱'.repeat(4000) }),
      views.record('20261214_100000.jpg', {
        ocrCompleted: true, invoiceNumber: `AB${'7'.repeat(400)}`, invoicePeriod: '11502', invoiceDate: '2026-02-14',
      }),
      views.record('קבלה-20261214.jpg', { batchName: 'אצווה 7', ocrCompleted: true, invoiceNumber: 'CD12345678' }),
    ]);
  });
  const rows = page.getByTestId('recent-photo-item');
  await expect(rows).toHaveCount(3);
  await keep_screenshot(page, info, 'long-text-rows.png', 'rows with long and reordering texts at 1440 × 900');

  const listWidth = (await page.getByTestId('recent-photo-list').boundingBox())!.width;
  for (const row of await rows.all()) {
    const bounds = (await row.boundingBox())!;
    expect(bounds.height).toBeLessThan(110);
    expect(bounds.width).toBeLessThanOrEqual(listWidth + 0.5);
    // Nothing inside the row is wider than the row.
    expect(await row.evaluate((element) => element.scrollWidth <= element.clientWidth + 1)).toBe(true);
  }
  // The override is gone: the name reads as it is stored, character by character.
  await expect(rows.nth(0).getByTestId('recent-photo-name')).toHaveText('gpj.exe');
  // The title carries more of it, but not 20,000 characters either.
  expect(await rows.nth(0).getByTestId('recent-photo-batch').evaluate((element) => Array.from(element.getAttribute('title') ?? '').length)).toBe(1000);
  // A right-to-left batch name does not carry the row's neighbouring texts with it.
  expect(await rows.nth(2).getByTestId('recent-photo-batch').evaluate((element) => getComputedStyle(element).unicodeBidi))
    .toBe('isolate');
  expect(errors).toEqual([]);
});

test('while receipts are processed the notice box keeps the focus and takes a click that spans a redraw', async ({ page }, info) => {
  const errors = await open_shell(page);
  await show_notice(page, '照片寫入失敗，可以重試儲存或重新選擇資料夾。', [
    { actionId: 'retry-save', label: '重試儲存' }, { actionId: 'choose-directory', label: '重新選擇資料夾' },
  ]);
  const retry = page.getByTestId('notice-box').getByRole('button', { name: '重試儲存' });
  await expect(retry).toBeVisible();
  // Processing: the backlog, and with it the whole view, changes every frame.
  await page.evaluate(() => {
    const views = (window as unknown as { __views: Views }).__views;
    let count = 0;
    const step = () => {
      count += 1;
      views.store.setOcrBacklog({ pending: count % 7, running: 1, failed: 0 });
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  await retry.focus();
  await page.waitForTimeout(200);
  await expect(retry).toBeFocused();
  await keep_screenshot(page, info, 'notice-during-processing.png', 'notice box during processing');

  const bounds = (await retry.boundingBox())!;
  await page.mouse.move(bounds.x + bounds.width / 2, bounds.y + bounds.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(120);
  await page.mouse.up();
  await page.keyboard.press('Tab');
  await expect(page.getByTestId('notice-box').getByRole('button', { name: '重新選擇資料夾' })).toBeFocused();
  await page.keyboard.press('Enter');
  const actions = await page.evaluate(() => (window as unknown as { __views: Views }).__views.calls
    .filter(([name]) => name === 'runNoticeAction').map(([, args]) => args[0]));
  expect(actions).toEqual(['retry-save', 'choose-directory']);
  expect(errors).toEqual([]);
});

test('at 1440 × 900 the low-points notice stays clear of the batch statistics bar and the side column', async ({ page }, info) => {
  const errors = await open_shell(page);
  await show_notice(page, LOW_POINTS);
  const notice = page.getByTestId('notice-box');
  await expect(notice).toHaveClass(/show/);
  await page.waitForTimeout(300); // the slide-in
  await keep_screenshot(page, info, 'low-points-notice-1440x900.png', 'low-points notice at 1440 × 900');
  const box = (await notice.boundingBox())!;
  const bar = (await page.getByTestId('batch-stats-bar').boundingBox())!;
  const side = (await page.locator('.layout-side').boundingBox())!;
  const main = (await page.locator('.layout-main').boundingBox())!;
  expect(box.x + box.width).toBeLessThanOrEqual(side.x);
  expect(box.x + box.width).toBeLessThanOrEqual(bar.x);
  expect(box.x).toBeGreaterThanOrEqual(main.x);
  expect(box.width).toBeGreaterThan(300);
  expect(errors).toEqual([]);
});

test('a dialog keeps the keyboard: Tab stays inside, the page behind is inert, the focus comes back', async ({ page }) => {
  const errors = await open_shell(page);
  const login = page.getByTestId('login-status');
  await login.focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('#login-modal');
  await expect(page.getByTestId('login-key-input')).toBeFocused();
  await expect(page.locator('#app')).toHaveAttribute('inert', '');
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab');
    expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press('Shift+Tab');
  expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('#app')).not.toHaveAttribute('inert', '');
  await expect(login).toBeFocused();
  expect(errors).toEqual([]);
});

test('the page is in zh-TW; the logo gallery opens inside the page, and the window never leaves it', async ({ page }) => {
  const errors = await open_shell(page);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-TW');
  const popups: string[] = [];
  const navigations: string[] = [];
  page.on('popup', (popup) => popups.push(popup.url()));
  page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) navigations.push(frame.url()); });
  const start = page.url();
  await page.getByTestId('app-logo').click();
  const open = page.getByTestId('logo-gallery-link');
  await open.click();
  const gallery = page.locator('#logo-gallery-modal');
  await expect(gallery.locator('.logo-gallery-card')).toHaveCount(5);
  await expect(gallery.locator('.logo-gallery-full').first()).toBeVisible();
  // Keys stay with the gallery: Tab cycles inside it, Escape goes back to the logo choice.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.getElementById('logo-gallery-modal')!.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(gallery).toHaveCount(0);
  await expect(open).toBeFocused();
  // Every control of both dialogs, clicked: none leaves the page.
  await open.click();
  await gallery.locator('[data-logo-id="logo-4-dynamic-scan"] button').click();
  await expect(page.locator('.modal-backdrop')).toHaveCount(0);
  await expect(page.getByTestId('app-logo').locator('img')).toHaveAttribute('src', '/logos/logo-4-dynamic-scan.svg');
  expect(await page.locator('a[href]').count()).toBe(0);
  expect([page.url(), navigations, popups]).toEqual([start, [], []]);
  expect(errors).toEqual([]);
});

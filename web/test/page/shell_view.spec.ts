// The shell in Chromium with the style sheet: the two-column layout at 1440 × 900 and one
// column at 900 px, and the login dialog, whose key reaches only the credential command.
import path from 'node:path';
import * as esbuild from 'esbuild';
import type { Page } from '@playwright/test';
import { expect, serve_harness, test } from './page_fixture';
import { pagePaths } from './page_paths';

const ORIGIN = 'http://kestrova-shell.test';
const harness = path.join(pagePaths.work, 'shell-harness.js');
const KEY = 'sk-Abcdefghijklmnopqrstuv';

test.beforeAll(async () => {
  await esbuild.build({
    absWorkingDir: pagePaths.web, entryPoints: ['test/page/harness/shell_view.ts'], outfile: harness, bundle: true,
    format: 'esm', target: 'es2022', logLevel: 'warning',
  });
});

const serve_shell = (page: Page) => serve_harness(page, ORIGIN, harness);

type Call = { cmd: string; args: Record<string, unknown> };
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __kestrovaFake: { calls: Call[] } }).__kestrovaFake.calls);
const box = (page: Page, selector: string) => page.locator(selector).boundingBox();

test('the shell with the settings open at 1440 × 900 and at 900 px wide', async ({ page }, info) => {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewportSize({ width: 1440, height: 900 });
  await serve_shell(page);
  await page.getByTestId('settings-toggle').click();
  await expect(page.getByTestId('advanced-settings')).toHaveAttribute('open', '');
  await expect(page.getByTestId('settings-toggle')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('ocr-backlog')).toContainText('待辨識 2');
  await expect(page.getByTestId('app-updates')).toContainText('目前版本 0.2.1');
  const wide = info.outputPath('shell-1440x900.png');
  await page.screenshot({ path: wide });
  await info.attach('shell at 1440 × 900', { path: wide, contentType: 'image/png' });
  const main = (await box(page, '.layout-main'))!;
  const side = (await box(page, '.layout-side'))!;
  expect(side.x).toBeGreaterThan(main.x + main.width - 1);
  expect(side.width).toBeGreaterThanOrEqual(320);
  expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= window.innerHeight)).toBe(true);

  await page.setViewportSize({ width: 900, height: 900 });
  const narrow = info.outputPath('shell-900.png');
  await page.screenshot({ path: narrow, fullPage: true });
  await info.attach('shell at 900 px', { path: narrow, contentType: 'image/png' });
  const mainNarrow = (await box(page, '.layout-main'))!;
  const sideNarrow = (await box(page, '.layout-side'))!;
  expect(sideNarrow.y).toBeGreaterThanOrEqual(mainNarrow.y + mainNarrow.height - 1);
  expect(Math.abs(sideNarrow.x - mainNarrow.x)).toBeLessThan(1);
  expect(errors).toEqual([]);
});

test('the login key reaches only set_upload_credential and no page storage', async ({ page }, info) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await serve_shell(page);
  await page.getByTestId('login-status').click();
  const input = page.getByTestId('login-key-input');
  await expect(input).toBeFocused();
  await expect(input).toHaveAttribute('type', 'password');
  const before = (await calls(page)).length;
  await input.fill(KEY);
  const dialog = info.outputPath('login-dialog.png');
  await page.screenshot({ path: dialog });
  await info.attach('login dialog', { path: dialog, contentType: 'image/png' });
  await input.press('Enter');
  await expect(page.locator('#login-modal')).toHaveCount(0);

  const after = (await calls(page)).slice(before).filter((c) => c.cmd !== 'runtime_log' && c.cmd !== 'runtime_heartbeat');
  expect(after.map((c) => c.cmd)).toEqual(['set_upload_credential']);
  expect(after[0]!.args['secret']).toBe(KEY);
  const carrying = (await calls(page)).filter((c) => JSON.stringify(c.args).includes(KEY)).map((c) => c.cmd);
  expect(carrying).toEqual(['set_upload_credential']);
  const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`));
  expect(stored.filter((entry) => entry.includes(KEY))).toEqual([]);
  expect(await page.content()).not.toContain(KEY);
  const fakeStored = await page.evaluate(() => (window as unknown as { __kestrovaFake: { credentialStored: boolean } }).__kestrovaFake.credentialStored);
  expect(fakeStored).toBe(true);
});

// A page served from the built folder at a loopback-free origin, with the fake bridge.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test as base, type Page } from '@playwright/test';
import { pagePaths } from './page_paths';

export const ORIGIN = 'http://kestrova.test';
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.svg': 'image/svg+xml', '.css': 'text/css' };

export async function serve_page(page: Page, withBridge = true): Promise<void> {
  if (withBridge) await page.addInitScript({ path: pagePaths.initScript });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const key = url.pathname === '/' ? '/index.html' : url.pathname;
    const file = path.join(pagePaths.dist, path.normalize(key));
    if (!file.startsWith(pagePaths.dist)) return route.fulfill({ status: 404 });
    try {
      const body = await readFile(file);
      await route.fulfill({ status: 200, body, contentType: types[path.extname(file)] ?? 'application/octet-stream' });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
}

/**
 * A test page: the application's index.html running `harnessFile` (a bundled harness script) in
 * place of the page script, at `origin`, with the fake bridge; the static files come from
 * web/public. Resolves once the harness marked the body ready.
 */
export async function serve_harness(page: Page, origin: string, harnessFile: string): Promise<void> {
  const template = await readFile(path.join(pagePaths.web, 'index.html'), 'utf8');
  const html = template.replace('%PAGE_SCRIPT%', '/harness.js')
    .replace(/<div id="app">[\s\S]*<\/div>\s*<\/body>/, '<div id="app">正在載入應用程式…</div>\n  </body>');
  await page.addInitScript({ path: pagePaths.initScript });
  const publicFolder = path.join(pagePaths.web, 'public');
  await page.route(`${origin}/**`, async (route) => {
    const key = new URL(route.request().url()).pathname;
    if (key === '/') return route.fulfill({ status: 200, body: html, contentType: 'text/html' });
    if (key === '/harness.js') return route.fulfill({ status: 200, body: await readFile(harnessFile), contentType: 'text/javascript' });
    const file = path.join(publicFolder, path.normalize(key));
    if (!file.startsWith(publicFolder)) return route.fulfill({ status: 404 });
    try {
      return route.fulfill({ status: 200, body: await readFile(file), contentType: types[path.extname(file)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  await page.goto(`${origin}/`);
  await base.expect(page.locator('body')).toHaveAttribute('data-shell-ready', 'true');
}

export const test = base;
export { expect } from '@playwright/test';

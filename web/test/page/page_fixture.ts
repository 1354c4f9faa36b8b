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

export const test = base;
export { expect } from '@playwright/test';

// The page without the desktop bridge: the application starts in browser-only mode over its own
// store. An ordinary browser serves the page from a secure origin (random ids and the camera need
// one), so the test origin counts as one here.
import { expect, ORIGIN, serve_page, test } from './page_fixture';

test.use({
  launchOptions: {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', `--unsafely-treat-insecure-origin-as-secure=${ORIGIN}`],
  },
});

test('without a bridge the page starts in browser-only mode over its own store', async ({ page }) => {
  await serve_page(page, false);
  await page.goto(`${ORIGIN}/`);
  await expect(page.getByTestId('startup-stage')).toHaveAttribute('data-state', 'ready');
  await expect(page.getByTestId('startup-controls')).toHaveJSProperty('disabled', false);
  expect(await page.evaluate(() => '__KESTROVA_IPC__' in window)).toBe(false);
});

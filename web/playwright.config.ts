import { defineConfig } from '@playwright/test';

// Debian's chromium, never a downloaded browser. The page comes from the build folder
// (KESTROVA_WEB_DIST) or is built afresh by the global set-up.
export default defineConfig({
  testDir: 'test/page',
  globalSetup: './test/page/global_setup.ts',
  outputDir: 'test-results',
  workers: 1,
  timeout: 30_000,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    locale: 'zh-TW',
    timezoneId: 'Asia/Taipei',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    },
  },
});

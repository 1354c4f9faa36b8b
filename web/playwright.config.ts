import { defineConfig } from '@playwright/test';

import { pagePaths } from './test/page/page_paths';

// Debian's chromium, never a downloaded browser. The page comes from the build folder
// (KESTROVA_WEB_DIST) or is built afresh by the global set-up.
// Every test stands alone (its own browser set-up per worker, its own served page), so a run
// can be split with --shard at test level; shards run side by side, each with its own output
// folder (KESTROVA_PAGE_OUTPUT), since a run empties its output folder when it starts.
export default defineConfig({
  testDir: 'test/page',
  globalSetup: './test/page/global_setup.ts',
  outputDir: pagePaths.output,
  fullyParallel: true,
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

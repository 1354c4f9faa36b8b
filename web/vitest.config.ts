import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    // The page bundle gets the crop worker's hashed name from build.mjs; units see a stand-in.
    KESTROVA_CROP_WORKER_URL: JSON.stringify('/assets/receipt-crop-worker.js'),
  },
  test: {
    include: ['test/unit/**/*.test.ts'],
    environment: 'node',
    pool: 'threads',
    maxWorkers: 2,
    // CI runs the suites beside the C++ tests; a slow machine must not turn into failures.
    testTimeout: 20_000,
    restoreMocks: true,
    unstubGlobals: true,
  },
});

import { defineConfig } from 'vitest/config';

// The text-recognition quality run: generated receipt photos through the real worker mode.
export default defineConfig({
  test: {
    include: ['test/reading/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    maxWorkers: 1,
    testTimeout: 1_200_000,
  },
});

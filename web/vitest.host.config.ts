import { defineConfig } from 'vitest/config';

// Suites that drive the real back end through the headless host (KESTROVA_IPC_SHELL).
export default defineConfig({
  test: {
    include: ['test/host/**/*.test.ts'],
    environment: 'node',
    pool: 'threads',
    maxWorkers: 2,
    testTimeout: 30_000,
  },
});

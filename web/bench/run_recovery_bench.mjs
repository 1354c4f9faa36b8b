// Runs the recovery benchmark and prints its figures as one JSON object:
//   KESTROVA_IPC_SHELL=build/kestrova-ipc-shell node web/bench/run_recovery_bench.mjs
// RECOVERY_BENCH_COUNT changes the number of sidecars (default 10000).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(tmpdir(), 'kestrova-recovery-bench-'));
try {
  await esbuild.build({
    entryPoints: [path.join(web, 'bench/recovery_bench.ts')], bundle: true, platform: 'node', format: 'esm',
    outfile: path.join(out, 'bench.mjs'), logLevel: 'warning',
  });
  const { run_recovery_bench } = await import(pathToFileURL(path.join(out, 'bench.mjs')).href);
  const figures = await run_recovery_bench();
  const round = (value) => (Number.isInteger(value) ? value : Math.round(value * 100) / 100);
  console.log(JSON.stringify(Object.fromEntries(Object.entries(figures).map(([key, value]) => [key, round(value)])), null, 2));
} finally {
  rmSync(out, { recursive: true, force: true });
}

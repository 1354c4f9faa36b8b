// Runs the browser-only store benchmark and prints its figures as one JSON object:
//   node web/bench/run_browser_store_bench.mjs
// BROWSER_BENCH_SAVES (default 200) and BROWSER_BENCH_RECEIPTS (default 3000) change the sizes.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(tmpdir(), 'kestrova-browser-bench-'));
try {
  await esbuild.build({
    entryPoints: [path.join(web, 'bench/browser_store_bench.ts')], bundle: true, platform: 'node', format: 'esm',
    outfile: path.join(out, 'bench.mjs'), logLevel: 'warning',
  });
  const { run_browser_store_bench } = await import(pathToFileURL(path.join(out, 'bench.mjs')).href);
  const figures = await run_browser_store_bench();
  const round = (value) => (Number.isInteger(value) ? value : Math.round(value * 100) / 100);
  console.log(JSON.stringify(Object.fromEntries(Object.entries(figures).map(([key, value]) => [key, round(value)])), null, 2));
} finally {
  rmSync(out, { recursive: true, force: true });
}

// Runs the capture-to-upload benchmark and prints its figures as one JSON object:
//   node --expose-gc web/bench/run_capture_upload_bench.mjs
// (started without --expose-gc it starts itself again with it). CAPTURE_BENCH_RUNS changes the
// number of timed captures (default 20).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const script = fileURLToPath(import.meta.url);
if (typeof globalThis.gc !== 'function') {
  const child = spawnSync(process.execPath, ['--expose-gc', script, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(child.status ?? 1);
}

const web = path.resolve(path.dirname(script), '..');
const out = mkdtempSync(path.join(tmpdir(), 'kestrova-capture-bench-'));
try {
  await esbuild.build({
    entryPoints: [path.join(web, 'bench/capture_upload_bench.ts')], bundle: true, platform: 'node', format: 'esm',
    outfile: path.join(out, 'bench.mjs'), logLevel: 'warning',
  });
  const { run_capture_upload_bench } = await import(pathToFileURL(path.join(out, 'bench.mjs')).href);
  const figures = await run_capture_upload_bench(() => globalThis.gc());
  const round = (value) => (Number.isInteger(value) ? value : Number(value.toPrecision(3)));
  console.log(JSON.stringify(Object.fromEntries(Object.entries(figures).map(([key, value]) => [key, round(value)])), null, 2));
} finally {
  rmSync(out, { recursive: true, force: true });
}

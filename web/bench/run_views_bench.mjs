// Runs the views benchmark and prints its figures as one JSON object:
//   node web/bench/run_views_bench.mjs
// VIEWS_BENCH_COUNT changes the number of recent photos (default 1000).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';
import { Window } from 'happy-dom';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(tmpdir(), 'kestrova-views-bench-'));
try {
  await esbuild.build({
    entryPoints: [path.join(web, 'bench/views_bench.ts')], bundle: true, platform: 'node', format: 'esm',
    outfile: path.join(out, 'bench.mjs'), logLevel: 'warning',
  });
  const { run_views_bench } = await import(pathToFileURL(path.join(out, 'bench.mjs')).href);
  const window = new Window({ url: 'https://kestrova.invalid/' });
  const figures = run_views_bench(window.document);
  await window.happyDOM.close();
  const round = (value) => (Number.isInteger(value) ? value : Number(value.toPrecision(3)));
  console.log(JSON.stringify(Object.fromEntries(Object.entries(figures).map(([key, value]) => [key, round(value)])), null, 2));
} finally {
  rmSync(out, { recursive: true, force: true });
}

// Runs the invoice benchmark in Node and prints its figures as one JSON object:
//   node bench/run_invoice_bench.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const folder = mkdtempSync(path.join(tmpdir(), 'kestrova-invoice-bench-'));
try {
  const outfile = path.join(folder, 'invoice_bench.mjs');
  await esbuild.build({
    absWorkingDir: web, bundle: true, platform: 'node', format: 'esm', target: 'es2022', minify: true,
    logLevel: 'warning', entryPoints: ['bench/invoice_bench.ts'], outfile,
  });
  const { run_invoice_bench } = await import(pathToFileURL(outfile).href);
  const figures = run_invoice_bench();
  const round = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, Math.round(v * 100) / 100]));
  console.log(JSON.stringify({ runtime: `node ${process.version}`, ...round }, null, 2));
} finally {
  rmSync(folder, { recursive: true, force: true });
}

// Runs the capture-side benchmarks in Chromium (Debian's, never a downloaded one) and
// prints one JSON object of figures:  node bench/run_camera_bench.mjs
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { chromium } from '@playwright/test';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const folder = mkdtempSync(path.join(tmpdir(), 'kestrova-bench-'));
try {
  await esbuild.build({
    absWorkingDir: web,
    entryPoints: { bench: 'bench/camera_bench_page.ts', 'receipt-crop-worker': 'src/crop/crop_worker.ts' },
    bundle: true, format: 'esm', target: 'es2022', minify: true, outdir: folder, logLevel: 'warning',
  });
  const files = {
    '/': ['text/html', '<!doctype html><meta charset="utf-8"><script type="module" src="/bench.js"></script>'],
    '/bench.js': ['text/javascript', readFileSync(path.join(folder, 'bench.js'))],
    '/receipt-crop-worker.js': ['text/javascript', readFileSync(path.join(folder, 'receipt-crop-worker.js'))],
  };
  const server = createServer((request, response) => {
    const file = files[new URL(request.url ?? '/', 'http://localhost').pathname];
    if (!file) return void response.writeHead(404).end();
    response.writeHead(200, { 'content-type': file[0] }).end(file[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://localhost:${server.address().port}/`);
    await page.waitForFunction(() => 'run_bench' in globalThis);
    const figures = await page.evaluate(() => globalThis.run_bench('/receipt-crop-worker.js'));
    const rounded = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, Math.round(v * 100) / 100]));
    console.log(JSON.stringify({ browser: 'chromium', ...rounded }, null, 2));
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}

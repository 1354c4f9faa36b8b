// Runs the capture-side benchmarks and prints one JSON object of figures per browser:
//   node bench/run_camera_bench.mjs                      Chromium (Debian's, never a downloaded one)
//   node bench/run_camera_bench.mjs --webkit <kestrova>  also the detector figures in the desktop
//                                                        window of a test build, under Xvfb
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { chromium } from '@playwright/test';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const webkitIndex = process.argv.indexOf('--webkit');
const webkitApp = webkitIndex > 0 ? path.resolve(process.argv[webkitIndex + 1] ?? '') : null;

const round = (figures) => Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, Math.round(v * 100) / 100]));

async function in_chromium(folder) {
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
    return round(await page.evaluate(() => globalThis.run_bench('/receipt-crop-worker.js')));
  } finally {
    await browser.close();
    server.close();
  }
}

function start_xvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    xvfb.stdio[3].once('data', (data) => resolve({ xvfb, display: ':' + String(data).trim() }));
    xvfb.once('error', reject);
  });
}

async function in_webkit(folder, app) {
  const script = readFileSync(path.join(folder, 'bench-iife.js'), 'utf8') + '\nreturn await globalThis.run_detection_bench();\n';
  const root = mkdtempSync(path.join(tmpdir(), 'kestrova-bench-window-'));
  const { xvfb, display } = await start_xvfb();
  try {
    const env = { PATH: process.env.PATH, DISPLAY: display, NO_AT_BRIDGE: '1', KESTROVA_TEST_THEN: 'close' };
    for (const name of ['home', 'state', 'data', 'config', 'cache', 'run']) mkdirSync(path.join(root, name), { mode: 0o700 });
    Object.assign(env, {
      HOME: path.join(root, 'home'), XDG_STATE_HOME: path.join(root, 'state'), XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CONFIG_HOME: path.join(root, 'config'), XDG_CACHE_HOME: path.join(root, 'cache'), XDG_RUNTIME_DIR: path.join(root, 'run'),
      KESTROVA_TEST_SCRIPT: path.join(root, 'bench.js'),
    });
    writeFileSync(env.KESTROVA_TEST_SCRIPT, script);
    const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    await new Promise((resolve) => child.once('exit', resolve));
    const line = output.split('\n').find((l) => l.startsWith('KESTROVA_TEST_RESULT '));
    if (!line) throw new Error('the window gave no result: ' + output.slice(-2000));
    return round(JSON.parse(line.slice('KESTROVA_TEST_RESULT '.length)));
  } finally {
    xvfb.kill();
    rmSync(root, { recursive: true, force: true });
  }
}

const folder = mkdtempSync(path.join(tmpdir(), 'kestrova-bench-'));
try {
  const common = { absWorkingDir: web, bundle: true, target: 'es2022', minify: true, logLevel: 'warning' };
  await esbuild.build({
    ...common, format: 'esm', outdir: folder,
    entryPoints: { bench: 'bench/camera_bench_page.ts', 'receipt-crop-worker': 'src/crop/crop_worker.ts' },
  });
  console.log(JSON.stringify({ browser: 'chromium', ...(await in_chromium(folder)) }, null, 2));
  if (webkitApp !== null) {
    await esbuild.build({ ...common, format: 'iife', entryPoints: ['bench/camera_bench_page.ts'], outfile: path.join(folder, 'bench-iife.js') });
    console.log(JSON.stringify({ browser: 'webkitgtk-window', ...(await in_webkit(folder, webkitApp)) }, null, 2));
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}

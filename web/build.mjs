// Builds the page into one folder that the executable embeds:
//   node build.mjs [--outdir DIR]      (default: web/dist)
// Exactly two scripts, the crop worker first and then the page bundle, because the page needs the
// worker's hashed name and the embedding hashes every script for the page's security policy.
// No source maps, no inline or blob: workers, no eval.
import * as esbuild from 'esbuild';
import { cp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.dirname(fileURLToPath(import.meta.url));
const outIndex = process.argv.indexOf('--outdir');
const outdir = path.resolve(outIndex > 0 ? process.argv[outIndex + 1] ?? '' : path.join(web, 'dist'));
const assets = path.join(outdir, 'assets');

const common = {
  bundle: true,
  format: 'esm',
  target: 'es2022',
  platform: 'browser',
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  charset: 'utf8',
  outdir: assets,
  metafile: true,
  logLevel: 'warning',
  absWorkingDir: web,
};

function onlyOutput(result, what) {
  const scripts = Object.keys(result.metafile.outputs).filter((file) => file.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`${what}: expected one script, got ${scripts.join(', ')}`);
  return '/assets/' + path.basename(scripts[0]);
}

await rm(outdir, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

const worker = await esbuild.build({
  ...common,
  entryPoints: { 'receipt-crop-worker': 'src/crop/crop_worker.ts' },
  entryNames: '[name]-[hash]',
});
const workerUrl = onlyOutput(worker, 'crop worker');

const page = await esbuild.build({
  ...common,
  entryPoints: { index: 'src/startup/main.ts' },
  entryNames: '[name]-[hash]',
  splitting: false,
  define: { KESTROVA_CROP_WORKER_URL: JSON.stringify(workerUrl) },
});
const pageUrl = onlyOutput(page, 'page');

const template = await readFile(path.join(web, 'index.html'), 'utf8');
if (!template.includes('%PAGE_SCRIPT%')) throw new Error('index.html lacks the %PAGE_SCRIPT% marker');
await writeFile(path.join(outdir, 'index.html'), template.replace('%PAGE_SCRIPT%', pageUrl));
if (existsSync(path.join(web, 'public'))) await cp(path.join(web, 'public'), outdir, { recursive: true });

// What every Node benchmark runner does: bundle one bench module with esbuild into a scratch
// folder, import it, run it and print its figures as one JSON object.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** Starts the runner again with --expose-gc when the collector is not reachable. */
export function ensure_gc(runnerUrl) {
  if (typeof globalThis.gc === 'function') return;
  const child = spawnSync(process.execPath, ['--expose-gc', fileURLToPath(runnerUrl), ...process.argv.slice(2)],
    { stdio: 'inherit' });
  process.exit(child.status ?? 1);
}

/** Bundles web/<entry>, hands its module to `run` and prints what `run` returns. */
export async function run_node_bench(entry, run, { round = (value) => Math.round(value * 100) / 100 } = {}) {
  const out = mkdtempSync(path.join(tmpdir(), 'kestrova-bench-'));
  try {
    const outfile = path.join(out, 'bench.mjs');
    await esbuild.build({
      entryPoints: [path.join(web, entry)], bundle: true, platform: 'node', format: 'esm', outfile, logLevel: 'warning',
    });
    const figures = await run(await import(pathToFileURL(outfile).href));
    const rounded = Object.entries(figures).map(([key, value]) =>
      [key, typeof value === 'number' && !Number.isInteger(value) ? round(value) : value]);
    console.log(JSON.stringify(Object.fromEntries(rounded), null, 2));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

export const three_digits = (value) => Number(value.toPrecision(3));

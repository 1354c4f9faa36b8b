// Builds what the page tests load: the page (unless the build folder's is given) and the init
// script that serves FakeNative as the bridge.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { pagePaths } from './page_paths';

export default async function globalSetup(): Promise<void> {
  mkdirSync(pagePaths.work, { recursive: true });
  if (!process.env['KESTROVA_WEB_DIST']) {
    execFileSync(process.execPath, [path.join(pagePaths.web, 'build.mjs'), '--outdir', pagePaths.dist], { stdio: 'inherit' });
  }
  await esbuild.build({
    entryPoints: [path.join(pagePaths.web, 'test/support/fake_bridge_page.ts')],
    outfile: pagePaths.initScript,
    bundle: true,
    format: 'iife',
    target: 'es2022',
    logLevel: 'warning',
  });
}

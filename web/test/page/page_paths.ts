import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// One folder per run: side-by-side shards name their own.
const output = path.resolve(web, process.env['KESTROVA_PAGE_OUTPUT'] ?? 'test-results');
const work = path.join(output, 'page-work');

export const pagePaths = {
  web,
  output,
  work,
  dist: process.env['KESTROVA_WEB_DIST'] ?? path.join(work, 'dist'),
  initScript: path.join(work, 'fake-bridge.js'),
};

import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const work = path.join(web, 'test-results', 'page-work');

export const pagePaths = {
  web,
  work,
  dist: process.env['KESTROVA_WEB_DIST'] ?? path.join(work, 'dist'),
  initScript: path.join(work, 'fake-bridge.js'),
};

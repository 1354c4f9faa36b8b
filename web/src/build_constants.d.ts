// Set by build.mjs (and vitest.config.ts): the crop worker's URL, which carries its content hash.
declare const KESTROVA_CROP_WORKER_URL: string;

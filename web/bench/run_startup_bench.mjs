// Runs the start-up benchmark and prints its figures as one JSON object:
//   node --expose-gc web/bench/run_startup_bench.mjs [--host] [--realistic] [--count 10000] [--runs 3]
// (started without --expose-gc it starts itself again with it). --host runs the start-up over the
// headless host (KESTROVA_IPC_SHELL names it) instead of FakeNative; --realistic writes sidecars
// of about 10.7 KB (OCR text stored twice) instead of small ones.
import { Window } from 'happy-dom';
import { ensure_gc, run_node_bench } from './node_bench.mjs';

ensure_gc(import.meta.url);
const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
};
await run_node_bench('bench/startup_bench.ts', (m) => m.run_startup_bench({
  count: argument('--count', 10_000), runs: argument('--runs', 3),
  size: process.argv.includes('--realistic') ? 'realistic' : 'small',
  bridge: process.argv.includes('--host') ? 'host' : 'fake',
  collect: () => globalThis.gc(),
  makeWindow: () => new Window(),
}));

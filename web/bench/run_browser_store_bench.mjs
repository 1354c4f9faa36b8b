// Runs the browser-only store benchmark and prints its figures as one JSON object:
//   node web/bench/run_browser_store_bench.mjs
// BROWSER_BENCH_SAVES (default 200) and BROWSER_BENCH_RECEIPTS (default 3000) change the sizes.
import { run_node_bench } from './node_bench.mjs';

await run_node_bench('bench/browser_store_bench.ts', (m) => m.run_browser_store_bench());

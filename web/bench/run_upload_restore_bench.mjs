// Runs the upload restore benchmark and prints its figures as one JSON object:
//   node web/bench/run_upload_restore_bench.mjs
// UPLOAD_BENCH_COUNT changes the number of receipts (default 1000).
import { run_node_bench } from './node_bench.mjs';

await run_node_bench('bench/upload_restore_bench.ts', (m) => m.run_upload_restore_bench());

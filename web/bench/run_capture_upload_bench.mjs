// Runs the capture-to-upload benchmark and prints its figures as one JSON object:
//   node --expose-gc web/bench/run_capture_upload_bench.mjs
// (started without --expose-gc it starts itself again with it). CAPTURE_BENCH_RUNS changes the
// number of timed captures (default 20).
import { ensure_gc, run_node_bench, three_digits } from './node_bench.mjs';

ensure_gc(import.meta.url);
await run_node_bench('bench/capture_upload_bench.ts', (m) => m.run_capture_upload_bench(() => globalThis.gc()), { round: three_digits });

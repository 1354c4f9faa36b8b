// Runs the capture memory benchmark and prints its figures as one JSON object:
//   node --expose-gc web/bench/run_capture_memory_bench.mjs [--perspective]
// (started without --expose-gc it starts itself again with it). CAPTURE_MEMORY_COUNT changes the
// number of captures (default 100); --perspective rectifies each receipt instead of the
// axis-aligned crop the application uses.
import { ensure_gc, run_node_bench, three_digits } from './node_bench.mjs';

ensure_gc(import.meta.url);
await run_node_bench('bench/capture_memory_bench.ts', (m) => m.run_capture_memory_bench(() => globalThis.gc(), !process.argv.includes('--perspective')), { round: three_digits });

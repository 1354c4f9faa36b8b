// Runs the recovery benchmark and prints its figures as one JSON object:
//   KESTROVA_IPC_SHELL=build/kestrova-ipc-shell node web/bench/run_recovery_bench.mjs
// RECOVERY_BENCH_COUNT changes the number of sidecars (default 10000).
import { run_node_bench } from './node_bench.mjs';

await run_node_bench('bench/recovery_bench.ts', (m) => m.run_recovery_bench());

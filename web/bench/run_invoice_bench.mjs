// Runs the invoice benchmark in Node and prints its figures as one JSON object:
//   node bench/run_invoice_bench.mjs
import { run_node_bench } from './node_bench.mjs';

await run_node_bench('bench/invoice_bench.ts', (m) => ({ runtime: `node ${process.version}`, ...m.run_invoice_bench() }));

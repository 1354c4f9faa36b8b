// Runs framing_stills.ts over a list of stills (a JSON file written by bench/framing_stills.py):
//   node bench/run_framing_stills.mjs <stills.json>
// Prints one line per still, then the figures as one JSON object.
import { readFileSync } from 'node:fs';
import { run_node_bench } from './node_bench.mjs';

const stills = JSON.parse(readFileSync(process.argv[2], 'utf8'));
await run_node_bench('bench/framing_stills.ts', ({ replay }) => {
  const { lines, figures } = replay(stills);
  console.log(lines.join('\n'));
  return figures;
});

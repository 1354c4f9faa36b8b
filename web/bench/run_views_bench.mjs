// Runs the views benchmark and prints its figures as one JSON object:
//   node web/bench/run_views_bench.mjs
// VIEWS_BENCH_COUNT changes the number of recent photos (default 1000).
import { Window } from 'happy-dom';
import { run_node_bench, three_digits } from './node_bench.mjs';

await run_node_bench('bench/views_bench.ts', async (m) => {
  const window = new Window({ url: 'https://kestrova.invalid/' });
  const figures = m.run_views_bench(window.document);
  await window.happyDOM.close();
  return figures;
}, { round: three_digits });

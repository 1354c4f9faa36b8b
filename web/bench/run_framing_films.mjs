// Replays one decoded test video (raw RGBX frames on standard input, written by
// bench/framing_films.py) through framing_films.ts:
//   node bench/run_framing_films.mjs <width> <height> <lag ms> <until ms> [<first frame held ms>]
// Prints the trace, then the figures as one JSON object.
import { run_node_bench } from './node_bench.mjs';

const [width, height, lagMs, untilMs, holdFirstMs = 0] = process.argv.slice(2).map(Number);
const frameBytes = width * height * 4;
const chunks = [];
let buffered = 0;
let ended = false;
let wake = null;
process.stdin.on('data', (chunk) => { chunks.push(chunk); buffered += chunk.length; wake?.(); });
process.stdin.on('end', () => { ended = true; wake?.(); });

async function next_frame() {
  while (buffered < frameBytes && !ended) await new Promise((resolve) => { wake = resolve; });
  if (buffered < frameBytes) return null;
  const frame = new Uint8Array(frameBytes);
  let filled = 0;
  while (filled < frameBytes) {
    const head = chunks[0];
    const take = Math.min(head.length, frameBytes - filled);
    frame.set(head.subarray(0, take), filled);
    filled += take;
    if (take === head.length) chunks.shift();
    else chunks[0] = head.subarray(take);
  }
  buffered -= frameBytes;
  return frame;
}

await run_node_bench('bench/framing_films.ts', async ({ replay_film }) => {
  const { photos, trace } = await replay_film(next_frame, width, height, { lagMs, untilMs, holdFirstMs });
  console.log(trace.join('\n'));
  process.stdin.destroy();
  return { photos: photos.length, firstPhotoMs: photos[0]?.at ?? -1, secondPhotoMs: photos[1]?.at ?? -1 };
});

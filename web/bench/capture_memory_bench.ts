// Memory over 100 captures in a row through the composed engine, each a different still frame:
// the heap after a full collection at captures 10, 50 and 100. The fake folder keeps every
// photo, snapshot and sidecar, so its size is reported beside the heap. Needs node --expose-gc.
// Bundled and run by run_capture_memory_bench.mjs.
import { capture_engine, SLANTED, still_frame } from './capture_engine_rig';

const COUNT = Number(process.env['CAPTURE_MEMORY_COUNT'] ?? 100);
const MARKS = [10, 50, COUNT];
const AT = Date.UTC(2025, 0, 2, 3, 4, 5);

export async function run_capture_memory_bench(collect: () => void, enforceRectangularCrop: boolean): Promise<Record<string, number>> {
  const engine = await capture_engine({ enforceRectangularCrop });
  const figures: Record<string, number> = { captures: COUNT };
  const heap: number[] = [];
  for (let n = 1; n <= COUNT; n += 1) {
    await engine.capture(still_frame(n, AT + n * 1000), SLANTED);
    if (!MARKS.includes(n)) continue;
    // Buffers are swept after the collection that found them dead: collect again after a turn.
    collect();
    await new Promise((resolve) => setImmediate(resolve));
    collect();
    const usage = process.memoryUsage();
    heap.push(usage.heapUsed);
    const sidecarText = [...engine.native.files.values()].reduce((sum, content) => sum + (typeof content === 'string' ? content.length : 0), 0);
    figures[`heapUsedMiB@${n}`] = usage.heapUsed / 2 ** 20;
    figures[`arrayBuffersMiB@${n}`] = usage.arrayBuffers / 2 ** 20;
    figures[`fakeFolderMiB@${n}`] = engine.diskBytes() / 2 ** 20;
    figures[`fakeFolderSidecarTextKiB@${n}`] = sidecarText / 2 ** 10;
  }
  await engine.dispose();
  if (engine.errors.length > 0) throw new Error(`engine reported ${JSON.stringify(engine.errors)}`);
  figures['heapLastOverFirst'] = heap.at(-1)! / heap[0]!;
  figures['heapGrowthKiBPerCapture'] = (heap.at(-1)! - heap[0]!) / (COUNT - MARKS[0]!) / 2 ** 10;
  return figures;
}

// The whole start-up to "ready" over a folder of settled receipts against the same start-up over
// an empty folder, in the same run, through FakeNative or the headless host; beside it the time
// of each stage (from the start-up's own log records) and what the start-up added to the heap,
// after a full collection, at "ready". Needs node --expose-gc and a DOM (happy-dom's window, made
// by the runner). Bundled and run by run_startup_bench.mjs.
import { performance } from 'node:perf_hooks';
import { FakeNative } from '../test/support/fake_native';
import { HostNative } from '../test/support/host_native';
import { settled_sidecar, type SidecarSize } from '../test/support/receipt_folders';
import { start_folder } from '../test/support/startup_folders';
import type { NativeBridge } from '../src/platform/native_bridge';

const PHOTO = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);

export interface StartupBenchOptions {
  count: number;
  size: SidecarSize;
  bridge: 'fake' | 'host';
  runs: number;
  collect: () => void;
  /** A DOM window (happy-dom's, made by the runner: it does not bundle). */
  makeWindow: () => { document: Document };
}

interface OneStart { readyMs: number; heapBytes: number; stages: Record<string, number> }

function install_dom(makeWindow: StartupBenchOptions['makeWindow']): HTMLElement {
  const window = makeWindow() as unknown as Record<string, unknown> & { document: Document };
  Object.assign(globalThis, { window, document: window.document, HTMLElement: window['HTMLElement'], Node: window['Node'] });
  window.document.body.innerHTML = '<div id="app"></div>';
  return window.document.getElementById('app')!;
}

async function fill(bridge: 'fake' | 'host', count: number, size: SidecarSize):
Promise<{ invoke: NativeBridge; close(): Promise<unknown> }> {
  const now = Date.now();
  if (bridge === 'fake') {
    const fake = new FakeNative();
    fake.script('probe_ocr_provider', () => ({ ready: true }));
    const folder = fake.defaultPictureDirectory;
    for (let index = 0; index < count; index += 1) {
      const photo = `${folder}/receipt_${String(index).padStart(5, '0')}.jpg`;
      fake.writeFile(photo, PHOTO);
      fake.writeFile(`${photo}.json`, settled_sidecar(index, now - index * 60_000, size));
    }
    return { invoke: fake, close: async () => undefined };
  }
  const host = new HostNative();
  const folder = await host.invoke('get_default_picture_directory') as string;
  await host.invoke('ensure_directory', { path: folder });
  const { writeFileSync } = await import('node:fs');
  for (let index = 0; index < count; index += 1) {
    const photo = `${folder}/receipt_${String(index).padStart(5, '0')}.jpg`;
    writeFileSync(photo, PHOTO);
    writeFileSync(`${photo}.json`, settled_sidecar(index, now - index * 60_000, size));
  }
  return { invoke: host, close: () => host.close() };
}

async function one_start(root: HTMLElement, options: StartupBenchOptions, count: number): Promise<OneStart> {
  const target = await fill(options.bridge, count, options.size);
  const stages: Record<string, number> = {};
  const watched: NativeBridge = {
    invoke: (cmd, args) => {
      if (cmd === 'runtime_log') {
        for (const event of (args as { events?: { event?: string; phase?: string; stage?: string; durationMs?: number }[] }).events ?? []) {
          if (event.event === 'startup' && event.phase === 'success' && event.stage && event.durationMs !== undefined) {
            stages[event.stage] = Math.round(event.durationMs);
          }
        }
      }
      return target.invoke.invoke(cmd, args);
    },
    channel: target.invoke.channel ?? (() => undefined),
    convertFileSrc: target.invoke.convertFileSrc ?? ((path) => path),
  };
  let heapBytes = 0;
  let readyMs = 0;
  // the heap the start-up adds: FakeNative keeps the folder's files in this same heap
  options.collect();
  const before = process.memoryUsage().heapUsed;
  const started = performance.now();
  try {
    const outcome = await start_folder(watched, 'shared-scan', root, () => {
      readyMs = performance.now() - started;
      options.collect();
      heapBytes = process.memoryUsage().heapUsed - before;
    });
    const status = (outcome.startup as { status?: string }).status;
    if (status !== 'ready') throw new Error(`start-up over ${count} receipts ended ${String(status)}`);
  } finally {
    await target.close();
  }
  return { readyMs, heapBytes, stages };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

export async function run_startup_bench(options: StartupBenchOptions): Promise<Record<string, number | string>> {
  const root = install_dom(options.makeWindow);
  const empty: OneStart[] = [];
  const full: OneStart[] = [];
  for (let run = 0; run < options.runs; run += 1) {
    // alternating, so that drift of the machine touches both alike
    empty.push(await one_start(root, options, 0));
    full.push(await one_start(root, options, options.count));
  }
  const emptyMs = median(empty.map((start) => start.readyMs));
  const fullMs = median(full.map((start) => start.readyMs));
  const emptyHeap = median(empty.map((start) => start.heapBytes));
  const fullHeap = median(full.map((start) => start.heapBytes));
  const figures: Record<string, number | string> = {
    bridge: options.bridge, sidecars: options.count, sidecarSize: options.size, runs: options.runs,
    emptyReadyMs: emptyMs, fullReadyMs: fullMs, readyRatio: fullMs / emptyMs,
    emptyHeapAddedMiB: emptyHeap / 2 ** 20, fullHeapAddedMiB: fullHeap / 2 ** 20,
    heapKiBPerReceipt: (fullHeap - emptyHeap) / options.count / 1024,
  };
  const last = full.at(-1)!;
  for (const [stage, ms] of Object.entries(last.stages)) figures[`stageMs.${stage}`] = ms;
  return figures;
}

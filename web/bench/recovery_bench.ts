// Start-up recovery of a folder of 10,000 receipt sidecars, through FakeNative and through the
// headless host, against the raw operation: the native paged scan of the same folder, in the same
// run. Bundled and run by run_recovery_bench.mjs.
import { writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { ReceiptRecovery } from '../src/receipts/receipt_recovery';
import { build_sidecar_fields } from '../src/receipts/sidecar_fields';
import { create_work_record, write_work_record } from '../src/receipts/work_record';
import type { PhotoStorage } from '../src/receipts/photo_storage';
import { FakeNative } from '../test/support/fake_native';
import { HostNative } from '../test/support/host_native';
import { CROP, RECOGNISED, storage_over } from '../test/support/storage_harness';

const COUNT = Number(process.env['RECOVERY_BENCH_COUNT'] ?? 10_000);
const AT = Date.UTC(2025, 0, 2, 3, 4, 5);

function sidecar_text(n: number): string {
  const work = create_work_record(`r-${n}`, 'windows-media-ocr');
  work.captureStatus = 'ready';
  work.snapshotPath = `/snapshots/r-${n}.1.jpg`;
  work.ocr.status = 'succeeded';
  const fields = build_sidecar_fields({ capturedAt: AT + n * 1000, geometry: CROP, ocr: RECOGNISED, sourceDimensions: null,
    invoiceFields: null, batchName: 'BATCH_20250102' });
  return JSON.stringify({ retiredSnapshots: [], ...fields, category: fields.category, work: write_work_record(work),
    uploadStatus: null, uploadedAt: null, uploadAttempts: 0 });
}

const name = (n: number) => `20250102_030405_${n + 2}.jpg.json`;

async function timed<T>(work: () => Promise<T>): Promise<{ ms: number; value: T }> {
  const started = performance.now();
  const value = await work();
  return { ms: performance.now() - started, value };
}

const yieldToEventLoop = () => new Promise<void>((resolve) => setImmediate(resolve));

async function recover(storage: PhotoStorage, folder: string) {
  const recovery = new ReceiptRecovery({ storage, yieldToEventLoop });
  const result = await recovery.recover(folder, { receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' }, null, () => true);
  if (result.summary.restored !== COUNT || result.issues.length !== 0) {
    throw new Error(`recovery restored ${result.summary.restored} of ${COUNT}: ${JSON.stringify(result.summary)}`);
  }
}

async function native_scan(host: HostNative, folder: string): Promise<number> {
  const started = (await host.invoke('begin_receipt_metadata_scan', { directory: folder })) as { scanId: string; cursor: string };
  let cursor: string | null = started.cursor;
  let seen = 0;
  while (cursor !== null) {
    const page = (await host.invoke('read_receipt_metadata_page', { scanId: started.scanId, cursor })) as
      { entries: unknown[]; nextCursor: string | null };
    seen += page.entries.length;
    cursor = page.nextCursor;
  }
  await host.invoke('close_receipt_metadata_scan', { scanId: started.scanId });
  return seen;
}

// The page-free cost of what recovery does per sidecar in the desktop runtime: one write session
// around one read, as raw host calls.
async function raw_session_reads(host: HostNative, folder: string, count: number): Promise<number> {
  for (let n = 0; n < count; n += 1) {
    const writeId = await host.invoke('begin_receipt_write', { operationId: `bench-${n}` });
    await host.invoke('read_receipt_metadata', { path: `${folder}/${name(n)}` });
    await host.invoke('end_receipt_write', { writeId });
  }
  return count;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

export async function run_recovery_bench(): Promise<Record<string, number>> {
  const texts = Array.from({ length: COUNT }, (_, n) => sidecar_text(n));
  const host = new HostNative();
  try {
    const { storage: hostStorage } = storage_over(host, null);
    const folder = await hostStorage.resolveDirectory();
    texts.forEach((text, n) => writeFileSync(`${folder}/${name(n)}`, text));

    const scans: number[] = [];
    for (let i = 0; i < 3; i += 1) {
      const scan = await timed(() => native_scan(host, folder));
      if (scan.value !== COUNT) throw new Error(`native scan saw ${scan.value}`);
      scans.push(scan.ms);
    }
    const hostRecovery = await timed(() => recover(hostStorage, folder));
    const sessions = Math.min(COUNT, 1000);
    const rawSessions = await timed(() => raw_session_reads(host, folder, sessions));

    const fake = new FakeNative();
    fake.allowed.add(folder);
    texts.forEach((text, n) => fake.writeFile(`${folder}/${name(n)}`, text));
    const { storage: fakeStorage } = storage_over(fake, folder);
    const fakeRuns: number[] = [];
    for (let i = 0; i < 3; i += 1) fakeRuns.push((await timed(() => recover(fakeStorage, folder))).ms);

    const nativeScanMs = median(scans);
    return {
      sidecars: COUNT,
      sidecarBytes: texts[0]!.length,
      nativeScanMs,
      hostRecoveryMs: hostRecovery.ms,
      fakeRecoveryMs: median(fakeRuns),
      rawSessionReadMsPerSidecar: rawSessions.ms / sessions,
      hostRecoveryMsPerSidecar: hostRecovery.ms / COUNT,
      hostRecoveryOverNativeScan: hostRecovery.ms / nativeScanMs,
      fakeRecoveryOverNativeScan: median(fakeRuns) / nativeScanMs,
    };
  } finally {
    await host.close();
  }
}

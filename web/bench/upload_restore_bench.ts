// Start-up restore of the upload queue over a folder of 1,000 receipts (FakeNative), against the
// raw operation in the same run: the paged metadata scan of the same folder with each sidecar
// parsed. Bundled and run by run_upload_restore_bench.mjs.
import { performance } from 'node:perf_hooks';
import { system_clock } from '../src/platform/clock';
import { parse_receipt_sidecar } from '../src/receipts/receipt_sidecar';
import { scan_receipt_metadata } from '../src/receipts/metadata_scan';
import { build_sidecar_fields } from '../src/receipts/sidecar_fields';
import { create_work_record, write_work_record } from '../src/receipts/work_record';
import { unavailable_upload_port } from '../src/upload/upload_port';
import { UploadQueue } from '../src/upload/upload_queue';
import { StorageUploadRecordReader } from '../src/upload/upload_record_reader';
import { FakeNative } from '../test/support/fake_native';
import { CROP, FOLDER, RECOGNISED, storage_over } from '../test/support/storage_harness';

const COUNT = Number(process.env['UPLOAD_BENCH_COUNT'] ?? 1000);
const AT = Date.UTC(2025, 0, 2, 3, 4, 5);

function sidecar_text(n: number): string {
  const work = create_work_record(`r-${n}`, 'windows-media-ocr');
  work.snapshotPath = `/snapshots/r-${n}.1.jpg`;
  work.ocr.status = 'succeeded';
  work.upload = { ...work.upload, status: 'uploaded', attempts: 1, operationId: `r-${n}:1`, uploadedAt: AT };
  const fields = build_sidecar_fields({ capturedAt: AT + n * 1000, geometry: CROP, ocr: RECOGNISED, sourceDimensions: null,
    invoiceFields: null, batchName: 'BATCH_20250102' });
  return JSON.stringify({ retiredSnapshots: [], ...fields, category: fields.category, work: write_work_record(work),
    uploadStatus: 'uploaded', uploadedAt: new Date(AT).toISOString(), uploadAttempts: 1 });
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

export async function run_upload_restore_bench(): Promise<Record<string, number>> {
  const fake = new FakeNative();
  fake.allowed.add(FOLDER);
  for (let n = 0; n < COUNT; n += 1) fake.writeFile(`${FOLDER}/20250102_030405_${n + 2}.jpg.json`, sidecar_text(n));
  const { facade, storage } = storage_over(fake, FOLDER);

  const raw = async () => {
    let parsed = 0;
    for await (const page of scan_receipt_metadata(facade, FOLDER, () => true)) {
      for (const entry of page) if (parse_receipt_sidecar(entry.content).ok) parsed += 1;
    }
    if (parsed !== COUNT) throw new Error(`raw scan parsed ${parsed} of ${COUNT}`);
  };
  const restore = async () => {
    const records = new StorageUploadRecordReader(storage, () => FOLDER, (error) => { throw error; });
    let remembered = 0;
    const queue = new UploadQueue({
      port: unavailable_upload_port(), records, clock: system_clock, inScope: () => true,
      getSettings: () => ({ uploadEnabled: true, uploadCredentialConfigured: true, uploadBaseUrl: 'https://u.example', autoUploadSuspect: false }),
      getRealtimeParameters: () => null, onRecordChange: () => { remembered += 1; },
    });
    await queue.restore();
    await queue.idle();
    queue.dispose();
    if (remembered !== COUNT) throw new Error(`restore remembered ${remembered} of ${COUNT}`);
  };

  await raw();
  await restore();
  const raws: number[] = [];
  const restores: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    raws.push(await timed(raw));
    restores.push(await timed(restore));
  }
  const rawMs = median(raws);
  const restoreMs = median(restores);
  return { records: COUNT, rawScanAndParseMs: rawMs, restoreMs, restoreOverRaw: restoreMs / rawMs };
}

// @vitest-environment happy-dom
// The start-up over FakeNative, each folder of the table run both ways: the same recovered
// records, issues and counts, the same sidecars on disk and upload states; fewer calls.
import { afterEach, describe, expect, it } from 'vitest';
import { FakeNative } from '../../support/fake_native';
import {
  comparable, comparable_sidecars, folder_table, start_folder, type FolderReceipt, type StartWay,
} from '../../support/startup_folders';

afterEach(() => {
  document.body.innerHTML = '';
});

async function run(receipts: FolderReceipt[], way: StartWay) {
  const fake = new FakeNative();
  fake.script('probe_ocr_provider', () => ({ ready: true }));
  const folder = fake.defaultPictureDirectory;
  for (const receipt of receipts) {
    fake.writeFile(`${folder}/${receipt.name}.jpg`, new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
    fake.writeFile(`${folder}/${receipt.name}.jpg.json`, receipt.sidecar);
  }
  document.body.innerHTML = '<div id="app"></div>';
  let sidecars: Record<string, unknown> = {};
  const outcome = await start_folder(fake, way, document.getElementById('app')!, () => {
    const texts = new Map<string, string>();
    for (const [path, content] of fake.files) {
      if (path.startsWith(`${folder}/`) && path.endsWith('.json') && typeof content === 'string') texts.set(path, content);
    }
    sidecars = comparable_sidecars(texts, folder);
  });
  return { ...outcome, startup: comparable(outcome.startup, folder), listed: comparable(outcome.listed, folder), sidecars };
}

describe('a start-up taking settled sidecars from the scan ends as one reading every sidecar on its own', () => {
  it.each(folder_table())('%s', async (_name, receipts) => {
    const old = await run(receipts, 'per-sidecar');
    const shared = await run(receipts, 'shared-scan');
    expect(shared.startup).toMatchObject({ status: 'ready' });
    expect({ startup: shared.startup, listed: shared.listed, sidecars: shared.sidecars })
      .toEqual({ startup: old.startup, listed: old.listed, sidecars: old.sidecars });
    // one scan serves the whole start-up; the old way listed the folder once per stage
    expect(shared.calls.get('begin_receipt_metadata_scan')).toBe(1);
    expect(old.calls.get('load_receipt_metadata')).toBe(4);
  });

  it('reads no settled sidecar on its own and opens no write session for it', async () => {
    const settled = ['current', 'current, uploaded', 'current, recognition failed', 'outcome unknown'];
    const receipts = folder_table().filter(([name]) => settled.includes(name)).map(([, folder]) => folder[0]!)
      .map((receipt, index) => ({ ...receipt, name: `20261214_10000${index}` }));
    const old = await run(receipts, 'per-sidecar');
    const shared = await run(receipts, 'shared-scan');
    expect(shared.listed).toEqual(old.listed);
    // the old way reads each one in recovery and again in the restore; reads left are upload transitions
    const reads = (outcome: typeof old) => outcome.calls.get('read_receipt_metadata') ?? 0;
    expect(reads(shared)).toBeLessThanOrEqual(reads(old) - 4);
    expect(old.calls.get('begin_receipt_write')).toBe(4);
    expect(shared.calls.get('begin_receipt_write')).toBeUndefined();
  });
});

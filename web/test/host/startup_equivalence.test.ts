// @vitest-environment happy-dom
// The table of folders through the whole start-up over the real commands, both ways: the same
// recovered records, issues and counts, the same sidecars on disk and upload states; fewer calls.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { HostNative } from '../support/host_native';
import {
  comparable, comparable_sidecars, folder_table, start_folder, type FolderReceipt, type StartWay,
} from '../support/startup_folders';

const hosts: HostNative[] = [];
afterEach(async () => {
  document.body.innerHTML = '';
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
}, 60_000);

async function run(receipts: FolderReceipt[], way: StartWay) {
  const host = new HostNative();
  hosts.push(host);
  const folder = await host.invoke('get_default_picture_directory') as string;
  mkdirSync(folder, { recursive: true });
  // written as a previous run or an older version left them (the commit refuses legacy sidecars)
  for (const receipt of receipts) {
    writeFileSync(`${folder}/${receipt.name}.jpg`, new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
    writeFileSync(`${folder}/${receipt.name}.jpg.json`, receipt.sidecar);
  }
  document.body.innerHTML = '<div id="app"></div>';
  let sidecars: Record<string, unknown> = {};
  const outcome = await start_folder(host, way, document.getElementById('app')!, () => {
    const texts = new Map<string, string>();
    for (const name of readdirSync(folder)) {
      if (name.endsWith('.json')) texts.set(`${folder}/${name}`, readFileSync(`${folder}/${name}`, 'utf8'));
    }
    sidecars = comparable_sidecars(texts, folder);
  });
  return { ...outcome, startup: comparable(outcome.startup, folder), listed: comparable(outcome.listed, folder), sidecars };
}

describe('over the real commands, a start-up taking settled sidecars from the scan ends as the per-sidecar one', () => {
  it.each(folder_table())('%s', async (_name, receipts) => {
    const old = await run(receipts, 'per-sidecar');
    const shared = await run(receipts, 'shared-scan');
    expect(shared.startup).toMatchObject({ status: 'ready' });
    expect({ startup: shared.startup, listed: shared.listed, sidecars: shared.sidecars })
      .toEqual({ startup: old.startup, listed: old.listed, sidecars: old.sidecars });
    // one scan serves the whole start-up; the old way listed the folder once per stage
    expect(shared.calls.get('begin_receipt_metadata_scan')).toBe(1);
    expect(old.calls.get('load_receipt_metadata')).toBe(4);
  }, 120_000);
});

// @vitest-environment happy-dom
// A folder of 1,000 receipts stored through the host's own commands, with small sidecars and
// with a long receipt's recognised text in each: the start-up reaches "ready" and lists them all,
// reading the folder once and no sidecar on its own.
import { expect, it } from 'vitest';
import { HostNative } from '../support/host_native';
import { settled_sidecar, type SidecarSize } from '../support/receipt_folders';
import { start_folder } from '../support/startup_folders';

const COUNT = 1000;

it.each<SidecarSize>(['small', 'realistic'])(`starts "ready" over ${COUNT} receipts with %s sidecars and lists them`, async (size) => {
  const host = new HostNative();
  try {
    const folder = await host.invoke('get_default_picture_directory') as string;
    await host.invoke('ensure_directory', { path: folder });
    const now = Date.now();
    for (let index = 0; index < COUNT; index += 1) {
      const photo = `${folder}/receipt_${String(index).padStart(4, '0')}.jpg`;
      await host.invoke('save_photo', { path: photo, bytes: new Uint8Array([0xff, 0xd8, 0xff, 0xd9]), overwrite: false });
      await host.invoke('commit_receipt_metadata', { path: `${photo}.json`, expectedVersion: null,
        json: settled_sidecar(index, now - index * 60_000, size) });
    }

    document.body.innerHTML = '<div id="app"></div>';
    const outcome = await start_folder(host, 'shared-scan', document.getElementById('app')!, () => undefined);
    expect(outcome.startup).toMatchObject({ status: 'ready', recovery: { restored: COUNT, invalid: 0, failed: 0 } });
    expect(outcome.listed).toHaveLength(COUNT);
    expect(new Set((outcome.listed as { fileName: string }[]).map((record) => record.fileName)).size).toBe(COUNT);
    expect([outcome.calls.get('begin_receipt_metadata_scan'), outcome.calls.get('read_receipt_metadata'),
      outcome.calls.get('begin_receipt_write')]).toEqual([1, undefined, undefined]);
  } finally {
    expect(await host.close()).toBe(0);
  }
}, 300_000);

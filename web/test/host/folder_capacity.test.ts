// A session that nears and reaches the folder's limit, over the real commands: the page's count
// follows only the sidecars the host created, warns once when it crosses 9,500, and the host
// refuses the commit that would create the 10,001st sidecar.
import { writeFileSync } from 'node:fs';
import { afterAll, expect, it } from 'vitest';
import { FolderCapacityWatch, FOLDER_WARNING_FROM } from '../../src/startup/folder_capacity';
import { scan_receipt_metadata, scanned_sidecar_bytes } from '../../src/receipts/metadata_scan';
import { create_work_record } from '../../src/receipts/work_record';
import { HostNative } from '../support/host_native';
import { storage_over } from '../support/storage_harness';

const host = new HostNative();
afterAll(async () => {
  expect(await host.close()).toBe(0);
}, 60_000);

it('warns when a session crosses 9,500 receipts and the host refuses the 10,001st', async () => {
  const folder = await host.invoke('get_default_picture_directory') as string;
  const settled = JSON.stringify({ timestamp: '2026-12-14T10:00:00.000Z',
    work: { ...create_work_record('settled', 'none'), metadataVersion: 1, captureStatus: 'ready' } });
  // The earlier receipts are laid down as a previous session left them.
  const lay_down = (from: number, to: number) => {
    for (let index = from; index < to; index += 1) writeFileSync(`${folder}/old_${index}.jpg.json`, settled);
  };
  lay_down(0, FOLDER_WARNING_FROM - 2);

  const warned: number[] = [];
  const capacity = new FolderCapacityWatch((use) => warned.push(use.sidecars));
  const { facade, storage } = storage_over(host, folder, (path, bytes) => capacity.written(path, bytes));
  const sizes = new Map<string, number>();
  for await (const page of scan_receipt_metadata(facade, folder, () => true)) {
    for (const entry of page) sizes.set(entry.path, scanned_sidecar_bytes(entry));
  }
  capacity.start(folder, sizes);

  const receipt = (name: string) => storage.repository.update(`${folder}/${name}.jpg.json`,
    (current) => ({ ...current, work: current?.work ?? create_work_record(name, 'none') }));
  await receipt('first');
  expect(warned).toEqual([]);
  await receipt('first');  // an update is no new receipt
  await receipt('second');
  expect(warned).toEqual([FOLDER_WARNING_FROM]);

  lay_down(FOLDER_WARNING_FROM - 2, 9_999 - 2);
  await receipt('ten-thousandth');
  await expect(receipt('one-too-many')).rejects.toMatchObject({ code: 'RECEIPT_LIMIT_REACHED' });
  expect(warned).toEqual([FOLDER_WARNING_FROM]);
}, 300_000);

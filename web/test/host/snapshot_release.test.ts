// The freeing of processing copies against the real commands: the release's reference audit, the
// file it removes, and a copy made again from the photo.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { parse_receipt_sidecar } from '../../src/receipts/receipt_sidecar';
import { SnapshotReleaseLedger, SNAPSHOT_RELEASE_KEY } from '../../src/receipts/snapshot_release_ledger';
import { SnapshotReleaser } from '../../src/receipts/snapshot_releaser';
import { HostNative } from '../support/host_native';
import { memory_area } from '../support/release_flow';
import { CROP, jpeg, storage_over } from '../support/storage_harness';

const AT = new Date(2025, 0, 2, 3, 4, 5, 100).getTime();
const CONTEXT = { baseUrl: 'https://u.example', batchNo: 'B1', realtime: null };
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

function host_receipts() {
  const host = new HostNative();
  hosts.push(host);
  const { facade, storage } = storage_over(host, null);
  const area = memory_area();
  const releaser = () => new SnapshotReleaser({ storage, commands: facade, ledger: new SnapshotReleaseLedger(area) });
  const work_of = (sidecarPath: string) => {
    const parsed = parse_receipt_sidecar(readFileSync(sidecarPath, 'utf8'));
    if (!parsed.ok || !parsed.value.work) throw new Error('no work record');
    return parsed.value.work;
  };
  return { storage, area, releaser, work_of };
}

async function released(releaser: SnapshotReleaser, photoPath: string): Promise<void> {
  releaser.request(photoPath);
  releaser.resume();
  await releaser.idle();
}

describe('processing copies against the real commands', () => {
  it('frees the copy of a receipt at rest, makes a new one from the photo when needed, keeps one an upload may have sent', async () => {
    const { storage, releaser, work_of } = host_receipts();
    await storage.resolveDirectory();
    const saved = await storage.saveReceipt(jpeg([0xff, 0xd8, 9, 0xff, 0xd9]), AT, CROP);
    const first = saved.work.snapshotPath!;
    expect(existsSync(first)).toBe(true);

    await released(releaser(), saved.croppedPath);
    expect(work_of(saved.metadataPath).snapshotPath).toBeNull();
    expect(existsSync(first)).toBe(false);

    // An upload asked for later: a new copy of the same photo.
    const prepared = await storage.prepareUploadRecord({ absolutePath: saved.croppedPath });
    const second = prepared.work.snapshotPath!;
    expect(second).not.toBe(first);
    expect([...readFileSync(second)]).toEqual([...readFileSync(saved.croppedPath)]);

    // Claimed, then an answer that says nothing: the service may hold this very copy.
    const token = prepared.work;
    await storage.transitionReceiptUpload(saved.metadataPath, token, { type: 'confirm' });
    await storage.transitionReceiptUpload(saved.metadataPath, token, { type: 'claim', now: AT, requestContext: CONTEXT });
    await storage.transitionReceiptUpload(saved.metadataPath, token,
      { type: 'failure', outcome: 'unknown', code: 'UPLOAD_OUTCOME_UNKNOWN', now: AT });
    await storage.transitionReceiptUpload(saved.metadataPath, token, { type: 'ignore' });
    await released(releaser(), saved.croppedPath);
    expect(work_of(saved.metadataPath)).toMatchObject({ snapshotPath: second, upload: { status: 'ignored' } });
    expect(existsSync(second)).toBe(true);
  });

  it('a release the audit cannot prove changes nothing on disk and is done at the next start', async () => {
    const { storage, area, releaser, work_of } = host_receipts();
    const folder = await storage.resolveDirectory();
    const saved = await storage.saveReceipt(jpeg(), AT, CROP);
    const copy = saved.work.snapshotPath!;
    // A sidecar the audit cannot read and that may name the copy (cut off while naming one): no
    // release in this folder can be proven. (A text that names no copy at all is never parsed.)
    const unreadable = `${folder}/other.jpg.json`;
    writeFileSync(unreadable, `{"timestamp":"x","work":{"snapshotPath":${JSON.stringify(copy).slice(0, -8)}`);

    await released(releaser(), saved.croppedPath);
    expect(existsSync(copy)).toBe(true);
    expect(work_of(saved.metadataPath).snapshotPath).toBeNull();
    expect(JSON.parse(area.getItem(SNAPSHOT_RELEASE_KEY)!)).toEqual([copy]);

    rmSync(unreadable);
    const next = releaser();
    next.resume();
    await next.idle();
    expect(existsSync(copy)).toBe(false);
    expect(JSON.parse(area.getItem(SNAPSHOT_RELEASE_KEY)!)).toEqual([]);
  });
});

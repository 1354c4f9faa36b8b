import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { check_commit_sidecar } from '../../src/receipts/receipt_sidecar';
import { native_commit_refusal } from '../support/fake_native';
import { HostNative } from '../support/host_native';
import { page_written_sidecars } from '../support/page_written_sidecars';
import {
  AcceptedSidecarChanges, document_with, OutsideFormatChanges, RefusedSidecarChanges, RefusedSidecarTexts,
} from '../support/sidecar_cases';

// The interface checks a sidecar before committing it; the back end checks it again, and the
// fake back end commits by the rule `native_commit_refusal`. All three must take and refuse the
// same texts with the same error: a receipt the interface accepts must be storable, and a page
// test over the fake must never pass on a document the host refuses.
describe('the commit rules agree with the native commit', () => {
  let host: HostNative;
  let folder = '';
  let snapshotRoot = '';
  let copies = { first: '', second: '' };
  let next = 0;

  beforeAll(async () => {
    host = new HostNative();
    folder = await host.invoke('get_default_picture_directory') as string;
    await host.invoke('ensure_directory', { path: folder });
    // Copies of the host's processing-image store: a sidecar may name only such copies, each by
    // the store's own name for its receipt and revision (the fake names its copies its own way).
    await host.invoke('save_photo', { path: `${folder}/source.jpg`, bytes: [0xff, 0xd8, 0xff, 0xd9], overwrite: false });
    const copy = (contentRevision: number) => host.invoke('create_photo_snapshot', {
      sourcePath: `${folder}/source.jpg`, token: { receiptId: 'r-1', contentRevision },
    }) as Promise<string>;
    copies = { first: await copy(1), second: await copy(2) };
    snapshotRoot = copies.first.slice(0, copies.first.lastIndexOf('/') + 1);
  });
  afterAll(async () => {
    expect(await host.close()).toBe(0);
  });

  async function native_commit(text: string): Promise<unknown> {
    next += 1;
    try {
      return await host.invoke('commit_receipt_metadata', { path: `${folder}/IMG_${next}.jpg.json`, json: text });
    } catch (error) {
      return error;
    }
  }

  const changes = [...AcceptedSidecarChanges, ...RefusedSidecarChanges, ...OutsideFormatChanges];
  const texts: [string, string][] = [
    ...changes.map(([name, path, value]) => [name, JSON.stringify(document_with(path, value))] as [string, string]),
    ...RefusedSidecarTexts.filter(([, text]) => text.length < 100_000),
  ];

  it.each(texts)('%s', async (_name, text) => {
    const native = await native_commit(text);
    expect(native).toEqual(native_commit_refusal(text, null, snapshotRoot) ?? { status: 'committed' });
  });

  it('refuses every change outside the format, which the interface\'s own check takes', async () => {
    for (const [name, path, value] of OutsideFormatChanges) {
      const text = JSON.stringify(document_with(path, value));
      expect([name, check_commit_sidecar(text, null).ok, await native_commit(text)])
        .toEqual([name, true, { code: 'METADATA_CORRUPT', message: '收據資料損壞或版本不支援，原始資料已保留' }]);
    }
  });

  it('takes every document the interface writes, with every member it writes', async () => {
    const documents = page_written_sidecars(copies);
    const written = new Set(documents.flatMap(([, document]) => Object.keys(document)));
    for (const [name, document] of documents) {
      const text = JSON.stringify({ ...document, work: { ...document.work!, metadataVersion: 1 } });
      expect([name, native_commit_refusal(text, null, snapshotRoot), await native_commit(text)])
        .toEqual([name, null, { status: 'committed' }]);
    }
    // The writers' members, so that a new one shows up here before it reaches a user's folder.
    expect([...written].sort()).toEqual([
      'batchId', 'batchName', 'category', 'characterCount', 'detectorConfidence', 'geometry', 'invoiceDate', 'invoiceNumber',
      'invoicePeriod', 'ocr', 'ocrConfidence', 'ocrMinVisibleCharsThreshold', 'ocrProvider', 'ocrText', 'retiredSnapshots',
      'retiredUploads', 'sourceDimensions', 'timestamp', 'uploadAttempts', 'uploadStatus', 'uploadedAt', 'work',
    ]);
  });
});

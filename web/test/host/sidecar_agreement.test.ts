import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { check_commit_sidecar } from '../../src/receipts/receipt_sidecar';
import { HostNative } from '../support/host_native';
import {
  AcceptedSidecarChanges, document_with, RefusedSidecarChanges, RefusedSidecarTexts,
} from '../support/sidecar_cases';

// The interface checks a sidecar before committing it; the back end checks it again. Both must
// take and refuse the same texts, with the same error, or a receipt the interface accepts
// could never be stored.
describe('the commit check agrees with the native commit', () => {
  let host: HostNative;
  let folder = '';
  let next = 0;

  beforeAll(async () => {
    host = new HostNative();
    folder = await host.invoke('get_default_picture_directory') as string;
    await host.invoke('ensure_directory', { path: folder });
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

  const texts: [string, string][] = [
    ...[...AcceptedSidecarChanges, ...RefusedSidecarChanges].map(([name, path, value]) =>
      [name, JSON.stringify(document_with(path, value))] as [string, string]),
    ...RefusedSidecarTexts.filter(([, text]) => text.length < 100_000),
  ];

  // The native commit also refuses what its reference audit cannot read (a key outside the
  // format, a snapshot path outside the processing-image folder), so that no commit turns a
  // folder opaque; the interface's check still takes these two.
  const refusedByTheNativeAlone = new Set([
    'a retired upload with a snapshot path', 'unknown keys (they are the readers\' matter)',
  ]);
  const corrupt = { code: 'METADATA_CORRUPT', message: '收據資料損壞或版本不支援，原始資料已保留' };

  it.each(texts)('%s', async (name, text) => {
    const checked = check_commit_sidecar(text, null);
    const native = await native_commit(text);
    if (refusedByTheNativeAlone.has(name)) {
      expect([checked.ok, native]).toEqual([true, corrupt]);
    } else {
      expect(native).toEqual(checked.ok ? { status: 'committed' } : checked.error);
    }
  });

  it('names only changes the interface accepts', () => {
    const accepted = new Set(AcceptedSidecarChanges.map(([name]) => name));
    expect([...refusedByTheNativeAlone].every((name) => accepted.has(name))).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { OperationTracker, type OperationEvent } from '../../../src/diagnostics/operation_tracker';
import {
  COMMIT_UNCERTAIN_MESSAGE, LASTING_CONFLICT_MESSAGE, ReceiptMetadataRepository, STALE_TOKEN_MESSAGE,
} from '../../../src/receipts/receipt_metadata_repository';
import type { ReceiptSidecar } from '../../../src/receipts/receipt_sidecar';
import { create_work_record } from '../../../src/receipts/work_record';
import { FakeNative, SNAPSHOT_ROOT } from '../../support/fake_native';
import { FOLDER, storage_over } from '../../support/storage_harness';

const PATH = `${FOLDER}/a.jpg.json`;

/** FakeNative with the answers of the next commits replaced, to play answers the fake never gives. */
function setup(commitAnswers: unknown[] = []) {
  const native = new FakeNative();
  native.allowed.add(FOLDER);
  const bridge = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === 'commit_receipt_metadata' && commitAnswers.length > 0) {
        native.calls.push({ cmd, args });
        return Promise.resolve(commitAnswers.shift());
      }
      return native.invoke(cmd, args);
    },
  };
  const { facade } = storage_over(bridge);
  const events: OperationEvent[] = [];
  const tracker = new OperationTracker(() => 0, (event) => events.push(event));
  return { native, repository: new ReceiptMetadataRepository(facade, tracker), events };
}

const with_work = (document: ReceiptSidecar | null, extra: Record<string, unknown> = {}): ReceiptSidecar =>
  ({ ...document, ...extra, work: document?.work ?? create_work_record('r1', 'none') });

describe('ReceiptMetadataRepository.update', () => {
  it('creates a sidecar with version 1 and then names the version it read', async () => {
    const { native, repository, events } = setup();
    const published: ReceiptSidecar[] = [];
    await repository.update(PATH, (current) => with_work(current, { characterCount: 1 }), { publish: (d) => published.push(d) });
    const second = await repository.update(PATH, (current) => with_work(current, { characterCount: 2 }));
    expect(native.named('commit_receipt_metadata').map((c) => c.args['expectedVersion'])).toEqual([null, 1]);
    expect(second.work!.metadataVersion).toBe(2);
    expect(JSON.parse(native.files.get(PATH) as string)).toMatchObject({ characterCount: 2, work: { metadataVersion: 2 } });
    expect(published).toHaveLength(1);
    expect(events.map((e) => `${e.name}:${e.phase}`)).toEqual(
      ['metadata_commit:start', 'metadata_commit:success', 'metadata_commit:start', 'metadata_commit:success']);
  });

  it('names version 0 for a sidecar without work record', async () => {
    const { native, repository } = setup();
    native.writeFile(PATH, '{"timestamp":"2024-01-01T00:00:00.000Z"}');
    await repository.update(PATH, (current) => with_work(current));
    expect(native.named('commit_receipt_metadata')[0]!.args['expectedVersion']).toBe(0);
  });

  it('recomputes on a newer document after a real conflict', async () => {
    const { native, repository } = setup();
    await repository.update(PATH, (current) => with_work(current, { characterCount: 0 }));
    const seen: unknown[] = [];
    const result = await repository.update(PATH, (current) => {
      seen.push(current?.['characterCount']);
      if (seen.length === 1) {
        // another writer commits between this read and this commit
        native.writeFile(PATH, JSON.stringify({ ...current, characterCount: 10, work: { ...current!.work, metadataVersion: 2 } }));
      }
      return { ...current, characterCount: (current!['characterCount'] as number) + 1 };
    });
    expect(seen).toEqual([0, 10]);
    expect(result['characterCount']).toBe(11);
    expect(result.work!.metadataVersion).toBe(3);
  });

  it('gives up after the 4th conflict in a row without a 5th commit', async () => {
    const conflict = { status: 'conflict' };
    const { native, repository, events } = setup([conflict, conflict, conflict, conflict, conflict]);
    await expect(repository.update(PATH, (current) => with_work(current)))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: LASTING_CONFLICT_MESSAGE });
    expect(native.named('commit_receipt_metadata')).toHaveLength(4);
    expect(events.at(-1)).toMatchObject({ phase: 'failure', errorCode: 'METADATA_CONFLICT' });
  });

  it.each([
    ['an unknown status', { status: 'written' }],
    ['no status', {}],
    ['a bare text', 'committed'],
    ['null', null],
  ])('treats %s as an uncertain commit, never as success', async (_name, answer) => {
    const { native, repository } = setup([answer]);
    const published: unknown[] = [];
    await expect(repository.update(PATH, (current) => with_work(current), { publish: (d) => published.push(d) }))
      .rejects.toEqual({ code: 'STORAGE_COMMIT_UNCERTAIN', message: COMMIT_UNCERTAIN_MESSAGE });
    expect(native.named('commit_receipt_metadata')).toHaveLength(1);
    expect(published).toEqual([]);
  });

  it('applies a token-guarded update only to the ready record of that token', async () => {
    const { native, repository } = setup();
    await repository.update(PATH, (current) => with_work(current));
    const commits = () => native.named('commit_receipt_metadata').length;
    await expect(repository.update(PATH, (c) => c!, { token: { receiptId: 'r1', contentRevision: 2 } }))
      .rejects.toEqual({ code: 'METADATA_CONFLICT', message: STALE_TOKEN_MESSAGE });
    await expect(repository.update(`${FOLDER}/none.jpg.json`, (c) => with_work(c), { token: { receiptId: 'r1', contentRevision: 1 } }))
      .rejects.toMatchObject({ code: 'METADATA_CONFLICT' });
    await repository.update(PATH, (c) => ({ ...c!, work: { ...c!.work!, captureStatus: 'incomplete' } }));
    await expect(repository.update(PATH, (c) => c!, { token: { receiptId: 'r1', contentRevision: 1 } }))
      .rejects.toMatchObject({ code: 'METADATA_CONFLICT' });
    expect(commits()).toBe(2);
  });

  // The whole document this window committed last is the first try's base; what happened to the stored one since decides
  // whether that try lands, and a conflict falls back to reading, so nothing another writer stored is lost.
  it.each([
    ['unchanged since', 'none', 0, { characterCount: 1 }, 2],
    ['changed by another writer', 'field', 1, { characterCount: 1, batchName: 'OTHER' }, 3],
    ['re-photographed (another token)', 'revision', 1, 'stale', 1],
    ['known with another token than asked', 'known-token', 1, { characterCount: 1 }, 2],
  ] as const)('commits against a known document %s', async (_, change, reads, outcome, version) => {
    const { native, repository } = setup();
    const ready = await repository.update(PATH, (current) => ({ ...with_work(current), work: { ...with_work(current).work!, captureStatus: 'ready' } }));
    let known = ready;
    if (change === 'field') native.writeFile(PATH, JSON.stringify({ ...ready, batchName: 'OTHER', work: { ...ready.work!, metadataVersion: 2 } }));
    if (change === 'revision') native.writeFile(PATH, JSON.stringify({ ...ready, work: { ...ready.work!, contentRevision: 2, metadataVersion: 2 } }));
    if (change === 'known-token') known = { ...ready, work: { ...ready.work!, contentRevision: 7 } };
    const readsBefore = native.named('read_receipt_metadata').length;
    const update = repository.update(PATH, (current) => ({ ...current!, characterCount: 1 }),
      { token: { receiptId: 'r1', contentRevision: 1 }, known });
    if (outcome === 'stale') {
      await expect(update).rejects.toEqual({ code: 'METADATA_CONFLICT', message: STALE_TOKEN_MESSAGE });
    } else {
      await expect(update).resolves.toMatchObject(outcome);
    }
    expect(native.named('read_receipt_metadata').length - readsBefore).toBe(reads);
    const stored = JSON.parse(native.files.get(PATH) as string);
    expect(stored.work.metadataVersion).toBe(change === 'revision' ? 2 : version);
    if (outcome !== 'stale') expect(stored).toMatchObject(outcome);
  });

  it('refuses a result without work record and a document the commit check rejects, before committing', async () => {
    const { native, repository } = setup();
    await expect(repository.update(PATH, () => ({ n: 1 })))
      .rejects.toEqual({ code: 'METADATA_CORRUPT', message: '缺少收據處理狀態' });
    await expect(repository.update(PATH, (c) => ({ ...with_work(c), work: { ...with_work(c).work!, schemaVersion: 3 } } as unknown as ReceiptSidecar)))
      .rejects.toMatchObject({ code: 'METADATA_CORRUPT' });
    expect(native.named('commit_receipt_metadata')).toEqual([]);
  });

  it('serialises updates of one path: concurrent updates never conflict with each other', async () => {
    const { native, repository } = setup();
    await repository.update(PATH, (current) => with_work(current, { characterCount: 0 }));
    await Promise.all(Array.from({ length: 5 }, () =>
      repository.update(PATH, (current) => ({ ...current!, characterCount: (current!['characterCount'] as number) + 1 }))));
    expect(JSON.parse(native.files.get(PATH) as string)).toMatchObject({ characterCount: 5, work: { metadataVersion: 6 } });
    expect(native.named('commit_receipt_metadata')).toHaveLength(6);
  });

  it('hands the mutation a copy: changing it does not change what was read', async () => {
    const { repository } = setup();
    const copy = (n: number) => `${SNAPSHOT_ROOT}${n}.jpg`;
    await repository.update(PATH, (current) => with_work(current, { retiredSnapshots: [copy(1)] }));
    let kept: ReceiptSidecar | null = null;
    await repository.update(PATH, (current) => {
      kept = current;
      (current!['retiredSnapshots'] as string[]).push(copy(2));
      return current!;
    });
    const stored = await repository.read(PATH);
    expect(stored!['retiredSnapshots']).toEqual([copy(1), copy(2)]);
    (kept!['retiredSnapshots'] as string[]).push(copy(3));
    expect((await repository.read(PATH))!['retiredSnapshots']).toEqual([copy(1), copy(2)]);
  });
});

describe('ReceiptMetadataRepository: committed sidecars', () => {
  it('tells of each committed sidecar with the size it was written with, and of no refused commit', async () => {
    const { native } = setup();
    const { facade } = storage_over(native);
    const committed: [string, number][] = [];
    const repository = new ReceiptMetadataRepository(facade, null, null, (path, bytes) => committed.push([path, bytes]));
    const stored_size = () => new TextEncoder().encode(String(native.files.get(PATH))).length;
    await repository.update(PATH, (current) => with_work(current, { characterCount: 1, batchName: '收據' }));
    const first = stored_size();
    await repository.update(PATH, (current) => with_work(current, { characterCount: 2, batchName: '收據與更多文字' }));
    await expect(repository.update(`/outside/b.jpg.json`, (current) => with_work(current))).rejects.toMatchObject({
      code: 'DIRECTORY_NOT_ALLOWED' });
    expect(committed).toEqual([[PATH, first], [PATH, stored_size()]]);
    expect(stored_size()).toBeGreaterThan(first);
  });

  it('a refused new sidecar is not counted: the fake refuses the 10,001st as the host does', async () => {
    const { native } = setup();
    for (let index = 0; index < 10_000; index += 1) native.files.set(`${FOLDER}/r${index}.jpg.json`, '{}');
    const { facade } = storage_over(native);
    const committed: string[] = [];
    const repository = new ReceiptMetadataRepository(facade, null, null, (path) => committed.push(path));
    await expect(repository.update(PATH, (current) => with_work(current))).rejects.toMatchObject({
      code: 'RECEIPT_LIMIT_REACHED' });
    expect(committed).toEqual([]);
    expect(native.files.has(PATH)).toBe(false);
  });
});

// The browser store's commit, scan and snapshot rules as one table of cases: each plants records,
// drives a tab and returns what it saw in plain JSON. The fake-indexeddb unit tests and the
// Chromium page (real IndexedDB, real Web Locks) run the same cases against the same expectations.
import type { BrowserCommandFacade } from '../../src/browser/browser_command_facade';
import type { StoredRecord } from '../../src/browser/browser_database';
import { SIDECAR_LIMIT_BYTES } from '../../src/browser/browser_store';
import { create_work_record, type ReceiptWorkRecord } from '../../src/receipts/work_record';
import { json_record } from './stored_records';

/** Reads one raw record of a store, as planted or as the store left it. */
export type StoredReader = (store: 'photos' | 'receipt-metadata', key: string) => Promise<unknown>;

export interface RuleCase {
  name: string;
  sidecars?: StoredRecord[];
  run(tab: BrowserCommandFacade, stored: StoredReader): Promise<unknown>;
  expected: unknown;
}

export type Settled = { ok: unknown } | { code: unknown; message: unknown };

export async function settle(work: Promise<unknown>): Promise<Settled> {
  try {
    const value = await work;
    return { ok: value instanceof Uint8Array ? [...value] : value ?? null };
  } catch (error) {
    return { code: (error as { code?: unknown }).code, message: (error as { message?: unknown }).message };
  }
}

const FOLDER = 'browser://photos';
const PHOTO = `${FOLDER}/20250102_110405.jpg`;
const SIDECAR = `${PHOTO}.json`;
const TOKEN = { receiptId: 'r-1', contentRevision: 1 };
const TOO_LARGE = { code: 'METADATA_CORRUPT', message: '收據資料超過 1 MiB 支援上限，原始資料已保留' };
// The native release's text for a copy a sidecar names: the page settles its note on it.
const IN_USE = { code: 'SNAPSHOT_IN_USE', message: '處理影像仍有使用記錄，已保留影像' };

const sidecar_text = (version: number, changes: Partial<ReceiptWorkRecord> = {}, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ ...extra, work: { ...create_work_record('r-1', 'none'), metadataVersion: version, ...changes } });
const scan_path = (n: number) => `${FOLDER}/20250102_110405_${String(n).padStart(3, '0')}.jpg.json`;
const scan_text = (n: number) => JSON.stringify({ work: { ...create_work_record(`r-${n}`, 'none') } });
const oversized = new TextEncoder().encode(sidecar_text(1, {}, { ocrText: 'x'.repeat(SIDECAR_LIMIT_BYTES) }));
const byte_length = async (stored: StoredReader, key: string) =>
  ((await stored('receipt-metadata', key)) as { bytes?: Uint8Array } | undefined)?.bytes?.length ?? null;

type Page = { entries: { path: string }[]; nextCursor: string | null; complete: boolean };

/** Saves a photo, snapshots it and commits a sidecar that names the snapshot as `names` says. */
async function released_snapshot(tab: BrowserCommandFacade, names: (snapshot: string) => Record<string, unknown> | null) {
  await tab.savePhoto(PHOTO, new Uint8Array([9, 8]), false);
  const snapshot = await tab.createPhotoSnapshot(PHOTO, TOKEN);
  const extra = names(snapshot);
  if (extra) {
    await tab.commitReceiptMetadata(SIDECAR, null,
      JSON.stringify({ ...extra, work: { ...create_work_record('r-1', 'none'), ...extra['work'] as object } }));
  }
  const release = await settle(tab.releasePhotoSnapshot(snapshot));
  return { release, after: await settle(tab.readPhotoBytes(snapshot)) };
}

export const RuleCases: RuleCase[] = [
  {
    name: 'a commit lands only over the version it names',
    run: async (tab) => [
      await settle(tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))),
      await settle(tab.commitReceiptMetadata(SIDECAR, null, sidecar_text(1))),
      await settle(tab.commitReceiptMetadata(SIDECAR, 2, sidecar_text(3))),
      await settle(tab.commitReceiptMetadata(SIDECAR, 1, sidecar_text(2))),
      JSON.parse(String(await tab.readReceiptMetadata(SIDECAR))).work.metadataVersion,
    ],
    expected: [{ ok: { status: 'committed' } }, { ok: { status: 'conflict' } }, { ok: { status: 'conflict' } },
      { ok: { status: 'committed' } }, 2],
  },
  {
    name: 'a commit of a text above 1 MiB is refused and stores nothing',
    run: async (tab, stored) => [
      await settle(tab.commitReceiptMetadata(SIDECAR, null, new TextDecoder().decode(oversized))),
      await byte_length(stored, SIDECAR),
    ],
    expected: [TOO_LARGE, null],
  },
  {
    name: 'a stored text above 1 MiB is neither read nor replaced',
    sidecars: [json_record(SIDECAR, oversized)],
    run: async (tab, stored) => {
      const seen: unknown[] = [await settle(tab.readReceiptMetadata(SIDECAR))];
      for (const expected of [null, 0, 1]) {
        seen.push(await settle(tab.commitReceiptMetadata(SIDECAR, expected, sidecar_text((expected ?? 0) + 1))));
      }
      seen.push(await byte_length(stored, SIDECAR));
      return seen.map((one) => (one !== null && typeof one === 'object' && 'code' in one ? { code: one.code } : one));
    },
    expected: [{ code: 'METADATA_CORRUPT' }, { code: 'METADATA_CORRUPT' }, { code: 'METADATA_CORRUPT' },
      { code: 'METADATA_CORRUPT' }, oversized.length],
  },
  {
    name: 'a scan pages a folder\'s direct sidecars by cursor, 64 at most, the same page for the same cursor',
    sidecars: [
      ...Array.from({ length: 130 }, (_, n) => json_record(scan_path(n), scan_text(n))),
      json_record(`${FOLDER}/sub/20250102_110405.jpg.json`, scan_text(1)),
      json_record(`${FOLDER}/notes.txt.json`, scan_text(1)),
      json_record('browser://photosX/20250102_110405.jpg.json', scan_text(1)),
    ],
    run: async (tab) => {
      const { scanId, cursor } = await tab.beginReceiptMetadataScan(FOLDER) as { scanId: string; cursor: string };
      const first = await tab.readReceiptMetadataPage(scanId, cursor) as Page;
      const again = await tab.readReceiptMetadataPage(scanId, cursor) as Page;
      const second = await tab.readReceiptMetadataPage(scanId, first.nextCursor!) as Page;
      const third = await tab.readReceiptMetadataPage(scanId, second.nextCursor!) as Page;
      const paths = [...first.entries, ...second.entries, ...third.entries].map((entry) => entry.path);
      return {
        pages: [first, second, third].map((page) => [page.entries.length, page.complete, page.nextCursor === null]),
        samePageAgain: JSON.stringify(again) === JSON.stringify(first),
        inOrder: JSON.stringify(paths) === JSON.stringify(Array.from({ length: 130 }, (_, n) => scan_path(n))),
        unknownCursor: await settle(tab.readReceiptMetadataPage(scanId, 'other')),
        stillValid: await tab.validateReceiptMetadataScan(scanId),
      };
    },
    expected: {
      pages: [[64, false, false], [64, false, false], [2, true, true]],
      samePageAgain: true, inOrder: true, stillValid: true,
      unknownCursor: { code: 'INVALID_ARGUMENT', message: '收據清單分頁已失效或不屬於此掃描，請重新讀取' },
    },
  },
  {
    name: 'a snapshot named by no sidecar is released',
    run: (tab) => released_snapshot(tab, () => null),
    expected: { release: { ok: null }, after: { code: 'FILE_NOT_FOUND', message: '收據檔案不存在' } },
  },
  {
    name: 'a snapshot named by the work record is kept',
    run: (tab) => released_snapshot(tab, (snapshot) => ({ work: { snapshotPath: snapshot } })),
    expected: { release: IN_USE, after: { ok: [9, 8] } },
  },
  {
    name: 'a snapshot named among retired snapshots is kept',
    run: (tab) => released_snapshot(tab, (snapshot) => ({ retiredSnapshots: [snapshot] })),
    expected: { release: IN_USE, after: { ok: [9, 8] } },
  },
];

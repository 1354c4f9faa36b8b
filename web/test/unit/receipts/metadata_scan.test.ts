import { describe, expect, it } from 'vitest';
import {
  entry_json_bytes, is_scan_generation_change, RECEIPT_LIMIT_MESSAGE, scan_receipt_metadata, SCAN_INCOMPLETE_MESSAGE, type MetadataScanCommands,
  type ReceiptSidecarEntry, type ScanEnd,
} from '../../../src/receipts/metadata_scan';
import { utf8_byte_length } from '../../../src/receipts/utf8_length';
import { fake_storage, FOLDER } from '../../support/storage_harness';

const entry = (n: number, content = '{}'): ReceiptSidecarEntry => ({ path: `${FOLDER}/p${n}.jpg.json`, content });
const entries = (count: number) => Array.from({ length: count }, (_, n) => entry(n));

interface Pages {
  commands: MetadataScanCommands;
  closed: string[];
}

/** A paged scan of 64 entries a page; the answer for a page index may be replaced by a raw one. */
function paged(all: ReceiptSidecarEntry[], options: { raw?: Map<number, unknown>; cursors?: unknown } = {}): Pages {
  const list = Array.from({ length: Math.max(1, Math.ceil(all.length / 64)) }, (_, i) => all.slice(i * 64, (i + 1) * 64));
  const closed: string[] = [];
  const listed = options.cursors === undefined ? {} : { cursors: options.cursors };
  const commands: MetadataScanCommands = {
    beginReceiptMetadataScan: async () => ({ scanId: 'scan-1', cursor: 'c0', ...listed }),
    readReceiptMetadataPage: async (_scanId, cursor) => {
      const index = Number(cursor.slice(1));
      const raw = options.raw?.get(index);
      if (raw !== undefined) return raw;
      const last = index === list.length - 1;
      return { entries: list[index], nextCursor: last ? null : `c${index + 1}`, complete: last };
    },
    closeReceiptMetadataScan: async (scanId) => { closed.push(scanId); },
  };
  return { commands, closed };
}

async function drain(scan: AsyncGenerator<ReceiptSidecarEntry[], ScanEnd, void>) {
  const seen: ReceiptSidecarEntry[][] = [];
  let step = await scan.next();
  while (!step.done) {
    seen.push(step.value);
    step = await scan.next();
  }
  return { pages: seen, end: step.value };
}

const always = () => true;
const incomplete = { code: 'STORAGE_UNAVAILABLE', message: SCAN_INCOMPLETE_MESSAGE };
const full = { code: 'RECEIPT_LIMIT_REACHED', message: RECEIPT_LIMIT_MESSAGE };

/** Node reports a rejection nobody handled once the microtasks of the current turn have run: one turn is enough. */
const unhandled_rejections_reported = () => new Promise((resolve) => setImmediate(resolve));

describe('metadata scan limits', () => {
  it('reads a folder of 10000 sidecars and fails one of 10001 as a whole', async () => {
    const ok = paged(entries(10_000));
    const read = await drain(scan_receipt_metadata(ok.commands, FOLDER, always));
    expect(read.pages.flat()).toHaveLength(10_000);
    expect(read.end).toEqual({ authoritative: false, consistent: true });
    expect(ok.closed).toEqual(['scan-1']);

    const over = paged(entries(10_001));
    await expect(drain(scan_receipt_metadata(over.commands, FOLDER, always))).rejects.toEqual(full);
    expect(over.closed).toEqual(['scan-1']);
  });

  const big = 'x'.repeat(1024 * 1024);
  it.each([
    ['a subfolder entry', [{ path: `${FOLDER}/sub/a.jpg.json`, content: '{}' }]],
    ['another folder', [{ path: '/elsewhere/a.jpg.json', content: '{}' }]],
    ['a folder that only starts alike', [{ path: `${FOLDER}2/a.jpg.json`, content: '{}' }]],
    ['no photo name', [{ path: `${FOLDER}/a.json`, content: '{}' }]],
    ['a gif photo', [{ path: `${FOLDER}/a.gif.json`, content: '{}' }]],
    ['a dot component', [{ path: `${FOLDER}/./a.jpg.json`, content: '{}' }]],
    ['a repeated path', [entry(1), entry(1)]],
    ['content that is not a text', [{ path: `${FOLDER}/a.jpg.json`, content: {} }]],
    ['a content over 1 MiB', [entry(1, `${big}é`)]],
    ['a path over 65536 bytes', [{ path: `${FOLDER}/${'a'.repeat(65_536)}.jpg.json`, content: '{}' }]],
    ['65 entries on a page', [entries(65)]],
    ['3 MiB of content on a page', [[entry(1, big), entry(2, big), entry(3, big)]]],
    ['a page whose JSON passes 8 MiB only through its escapes', [[entry(1, '\u0001'.repeat(1024 * 1024)), entry(2, '\u0001'.repeat(1024 * 1024))]]],
  ])('fails the scan for %s', async (_name, raw) => {
    const pages = Array.isArray(raw[0]) ? raw as unknown[][] : [raw as unknown[]];
    const scan = paged([], { raw: new Map([[0, { entries: pages[0], nextCursor: null, complete: true }]]) });
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toEqual(incomplete);
  });

  it('accepts content of exactly 1 MiB and a folder given with a trailing separator', async () => {
    const scan = paged([entry(1, big)]);
    await expect(drain(scan_receipt_metadata(scan.commands, `${FOLDER}/`, always))).resolves.toMatchObject({ end: { authoritative: false } });
  });

  it.each([
    ['two plain sidecars of 1 MiB (the escape bound passes 8 MiB, the JSON does not)', [entry(1, big), entry(2, big)]],
    ['escapes that stay within 8 MiB', [entry(1, '\u0001'.repeat(1024 * 1024)), entry(2, 'x'.repeat(1024 * 1024 - 400))]],
  ])('accepts a page of %s', async (_name, page) => {
    const scan = paged(page);
    const read = await drain(scan_receipt_metadata(scan.commands, FOLDER, always));
    expect(read.pages.flat().map((one) => one.path)).toEqual(page.map((one) => one.path));
  });

  it.each([
    ['a repeated cursor', new Map([[1, { entries: [entry(70)], nextCursor: 'c1', complete: false }]])],
    ['a cursor seen before', new Map([[1, { entries: [entry(70)], nextCursor: 'c0', complete: false }]])],
    ['an incomplete page without entries', new Map([[0, { entries: [], nextCursor: 'c1', complete: false }]])],
    ['an incomplete page without cursor', new Map([[0, { entries: [entry(1)], nextCursor: null, complete: false }]])],
    ['a complete page with a cursor', new Map([[0, { entries: [entry(1)], nextCursor: 'c1', complete: true }]])],
    ['a cursor of 257 characters', new Map([[0, { entries: [entry(1)], nextCursor: 'c'.repeat(257), complete: false }]])],
    ['a page without "complete"', new Map([[0, { entries: [entry(1)], nextCursor: null }]])],
    ['a page that is a list', new Map([[0, [entry(1)]]])],
  ])('fails on %s', async (_name, raw) => {
    const scan = paged(entries(100), { raw });
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toEqual(incomplete);
    expect(scan.closed).toEqual(['scan-1']);
  });

  it.each([
    [{ scanId: '', cursor: 'c0' }], [{ scanId: 's'.repeat(129), cursor: 'c0' }], [{ scanId: 's', cursor: 'c\0' }], [null],
  ])('fails on the start answer %j', async (answer) => {
    const scan = paged(entries(1));
    scan.commands.beginReceiptMetadataScan = async () => answer;
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toEqual(incomplete);
  });
});

describe('metadata scan flow', () => {
  it('stops with STORAGE_ABORTED when the caller moves on, and still closes the scan', async () => {
    const scan = paged(entries(200));
    let reads = 0;
    const read = scan.commands.readReceiptMetadataPage!;
    scan.commands.readReceiptMetadataPage = (id, cursor) => { reads += 1; return read(id, cursor); };
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, () => reads < 2)))
      .rejects.toEqual({ code: 'STORAGE_ABORTED', message: '收據清單讀取已停止' });
    expect(scan.closed).toEqual(['scan-1']);
  });

  it('asks for the next page before handing on the current one, one page ahead at most', async () => {
    const scan = paged(entries(200));
    const read = scan.commands.readReceiptMetadataPage!;
    const asked: string[] = [];
    scan.commands.readReceiptMetadataPage = (id, cursor) => { asked.push(cursor); return read(id, cursor); };
    const pages = scan_receipt_metadata(scan.commands, FOLDER, always);
    const handed: string[][] = [];
    for await (const _page of pages) handed.push([...asked]);
    expect(handed).toEqual([['c0', 'c1'], ['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]);
    expect(scan.closed).toEqual(['scan-1']);
  });

  const chained = ['c0', 'c1', 'c2', 'c3'];
  it.each([
    ['every page\'s cursor', chained, [['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]],
    ['cursors the pages do not chain to', ['c0', 'x1', 'x2', 'x3'], [['c0', 'x1', 'c1'], ['c0', 'x1', 'c1', 'c2'], ['c0', 'x1', 'c1', 'c2', 'c3'], ['c0', 'x1', 'c1', 'c2', 'c3']]],
    ['a list that starts elsewhere', ['c1', 'c2', 'c3'], [['c0', 'c1'], ['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]],
    ['a repeated cursor', ['c0', 'c1', 'c1', 'c2'], [['c0', 'c1'], ['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]],
    ['a cursor that is not a text', ['c0', 1, 'c2', 'c3'], [['c0', 'c1'], ['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]],
    ['no list', 'c0 c1 c2 c3', [['c0', 'c1'], ['c0', 'c1', 'c2'], ['c0', 'c1', 'c2', 'c3'], ['c0', 'c1', 'c2', 'c3']]],
  ])('with %s listed by the begin, keeps at most two reads in flight and takes each page from the chain', async (_name, cursors, expected) => {
    const all = entries(200);
    const scan = paged(all, { cursors });
    const read = scan.commands.readReceiptMetadataPage!;
    const asked: string[] = [];
    scan.commands.readReceiptMetadataPage = (id, cursor) => { asked.push(cursor); return read(id, cursor); };
    const handed: string[][] = [];
    const pages: ReceiptSidecarEntry[][] = [];
    for await (const page of scan_receipt_metadata(scan.commands, FOLDER, always)) {
      handed.push([...asked]);
      pages.push(page);
    }
    expect(handed).toEqual(expected);
    expect(pages.flat()).toEqual(all);
    expect(scan.closed).toEqual(['scan-1']);
  });

  it('asks for the next page before it checks the entries of the current one, and lets it go when they fail', async () => {
    const broken = entries(64).map((one, n) => (n === 63 ? { ...one, path: '/elsewhere/p63.jpg.json' } : one));
    const scan = paged([...broken, ...entries(100)], {});
    const read = scan.commands.readReceiptMetadataPage!;
    const asked: string[] = [];
    scan.commands.readReceiptMetadataPage = (id, cursor) => {
      asked.push(cursor);
      return cursor === 'c1' ? Promise.reject({ code: 'STORAGE_ABORTED', message: 'closed' }) : read(id, cursor);
    };
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => { unhandled.push(reason); };
    process.on('unhandledRejection', note);
    try {
      await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toEqual(incomplete);
      await unhandled_rejections_reported();
    } finally {
      process.off('unhandledRejection', note);
    }
    expect(asked).toEqual(['c0', 'c1']);
    expect(unhandled).toEqual([]);
    expect(scan.closed).toEqual(['scan-1']);
  });

  it.each([
    ['the read ahead', undefined],
    ['both reads in flight', ['c0', 'c1', 'c2', 'c3']],
  ])('lets go of %s when the caller stops, even when they fail', async (_name, cursors) => {
    const scan = paged(entries(200), { cursors });
    const read = scan.commands.readReceiptMetadataPage!;
    scan.commands.readReceiptMetadataPage = (id, cursor) =>
      cursor === 'c0' ? read(id, cursor) : Promise.reject({ code: 'STORAGE_ABORTED', message: 'closed' });
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => { unhandled.push(reason); };
    process.on('unhandledRejection', note);
    try {
      for await (const page of scan_receipt_metadata(scan.commands, FOLDER, always)) {
        expect(page).toHaveLength(64);
        break;
      }
      await unhandled_rejections_reported();
    } finally {
      process.off('unhandledRejection', note);
    }
    expect(unhandled).toEqual([]);
    expect(scan.closed).toEqual(['scan-1']);
    // a failed read ahead fails the scan once it is reached
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toEqual({ code: 'STORAGE_ABORTED', message: 'closed' });
  });

  it('asks a validating facade whether the folder changed during the scan', async () => {
    const same = paged(entries(3));
    same.commands.validateReceiptMetadataScan = async () => true;
    await expect(drain(scan_receipt_metadata(same.commands, FOLDER, always))).resolves.toMatchObject({ end: { authoritative: true } });
    const changed = paged(entries(3));
    changed.commands.validateReceiptMetadataScan = async () => 'true';
    const failure = await drain(scan_receipt_metadata(changed.commands, FOLDER, always)).catch((error: unknown) => error);
    expect(failure).toMatchObject({ code: 'METADATA_CONFLICT', message: '收據清單在讀取期間已更新，請重新讀取' });
    expect(is_scan_generation_change(failure)).toBe(true);
  });

  it('reports a failed close only when the scan itself succeeded', async () => {
    const scan = paged(entries(3));
    scan.commands.closeReceiptMetadataScan = async () => { throw { code: 'STORAGE_UNAVAILABLE', message: 'close' }; };
    await expect(drain(scan_receipt_metadata(scan.commands, FOLDER, always))).rejects.toMatchObject({ message: 'close' });
    const broken = paged(entries(3), { raw: new Map([[0, null]]) });
    broken.commands.closeReceiptMetadataScan = async () => { throw { code: 'STORAGE_UNAVAILABLE', message: 'close' }; };
    await expect(drain(scan_receipt_metadata(broken.commands, FOLDER, always))).rejects.toEqual(incomplete);
  });

  it('refuses a facade with only some of the scan commands', async () => {
    await expect(drain(scan_receipt_metadata({ beginReceiptMetadataScan: async () => null }, FOLDER, always)))
      .rejects.toEqual({ code: 'RUNTIME_INCOMPATIBLE', message: '收據清單功能版本不相容' });
  });

  it('cuts the unpaged listing into pages and checks it as a whole', async () => {
    const listed = { loadReceiptMetadata: async () => entries(130) };
    const read = await drain(scan_receipt_metadata(listed, FOLDER, always));
    expect(read.pages.map((page) => page.length)).toEqual([64, 64, 2]);
    expect(read.end).toEqual({ authoritative: false, consistent: false });
    const big = 'x'.repeat(900 * 1024);
    const heavy = await drain(scan_receipt_metadata({ loadReceiptMetadata: async () => [entry(1, big), entry(2, big), entry(3, big)] },
      FOLDER, always));
    expect(heavy.pages.map((page) => page.length)).toEqual([2, 1]);
    await expect(drain(scan_receipt_metadata({ loadReceiptMetadata: async () => entries(10_001) }, FOLDER, always))).rejects.toEqual(full);
    await expect(drain(scan_receipt_metadata({ loadReceiptMetadata: async () => ({}) }, FOLDER, always))).rejects.toEqual(incomplete);
    await expect(drain(scan_receipt_metadata({}, FOLDER, always)))
      .rejects.toEqual({ code: 'STORAGE_UNAVAILABLE', message: '無法讀取收據清單' });
  });

  it('reads the sidecars of a folder through the facade, page by page', async () => {
    const { native, storage } = fake_storage();
    for (let n = 0; n < 70; n += 1) native.writeFile(`${FOLDER}/p${String(n).padStart(2, '0')}.jpg.json`, '{}');
    native.writeFile(`${FOLDER}/sub/x.jpg.json`, '{}');
    const read = await drain(storage.receiptMetadataPages(FOLDER, always));
    expect(read.pages.map((page) => page.length)).toEqual([64, 6]);
    expect(native.named('close_receipt_metadata_scan')).toHaveLength(1);
  });

  it('asks for the sidecars without their recognised text, which no reader of a scan uses', async () => {
    const { native, storage } = fake_storage();
    const recognised = { category: 'valid', invoiceNumber: 'AB-12345678', ocr: { text: '統一發票', confidence: 0.9 }, ocrText: '統一發票' };
    native.writeFile(`${FOLDER}/a.jpg.json`, JSON.stringify(recognised));
    native.writeFile(`${FOLDER}/b.jpg.json`, '{"ocrText": "x" "category": "valid"}');
    const read = await drain(storage.receiptMetadataPages(FOLDER, always));
    expect(native.named('begin_receipt_metadata_scan').map((call) => call.args))
      .toMatchObject([{ directory: FOLDER, withoutRecognisedText: true }]);
    const content = new Map(read.pages.flat().map((entry) => [entry.path, entry.content]));
    expect(JSON.parse(content.get(`${FOLDER}/a.jpg.json`)!)).toEqual({ category: 'valid', invoiceNumber: 'AB-12345678' });
    expect(content.get(`${FOLDER}/b.jpg.json`)).toBe('{"ocrText": "x" "category": "valid"}');
  });
});

describe('the JSON size of a scanned entry, counted without writing the page again', () => {
  it.each([
    ['plain text', '/p/a.jpg.json', '{"work":null}'],
    ['Chinese text', '/相片/收據.jpg.json', '{"ocrText":"統一發票 總計 2,345 元"}'],
    ['quotes and backslashes', '/p/a\\b".jpg.json', '{"a":"\\"x\\\\"}'],
    ['control characters', '/p/a.jpg.json', '{"a":"line\nnext\ttab\u0001"}'],
    ['a character beyond the plane', '/p/a.jpg.json', '{"a":"😀"}'],
    ['a lone surrogate', '/p/a.jpg.json', '{"a":"\ud800x"}'],
    ['line separators', '/p/a.jpg.json', '{"a":"\u2028\u2029"}'],
    ['a high surrogate last', '/p/a.jpg.json', '{"a":"x"}\ud83d'],
    ['a low surrogate first', '/p/a.jpg.json', '\ude00{"a":"x"}'],
    ['two high surrogates before a low one', '/p/a.jpg.json', '"\ud83d\ud83d\ude00"'],
    ['a recognised long receipt', '/p/a.jpg.json', JSON.stringify({ ocrText: '統一發票 "AB-1"\n合計 2,345 元\t\\'.repeat(40) })],
  ])('%s', (_name, path, content) => {
    const entry = { path, content };
    expect(entry_json_bytes(entry, utf8_byte_length(path), utf8_byte_length(content)))
      .toBe(utf8_byte_length(JSON.stringify(entry)));
  });

  it('matches the written size for texts drawn from every kind of escape', () => {
    const units = ['a', '統', '"', '\\', '\n', '\t', '\b', '\u0001', '\u001f', '\ud83d', '\ude00', '\u2028', '😀', ' '];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) % units.length;
    for (let round = 0; round < 500; round += 1) {
      const content = Array.from({ length: 1 + (round % 23) }, () => units[next()]).join('');
      const entry = { path: '/p/a.jpg.json', content };
      expect(entry_json_bytes(entry, utf8_byte_length(entry.path), utf8_byte_length(content)), JSON.stringify(content))
        .toBe(utf8_byte_length(JSON.stringify(entry)));
    }
  });
});

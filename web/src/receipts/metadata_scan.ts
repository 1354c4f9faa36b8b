// Reads every receipt sidecar of a folder, page by page, and checks each page against fixed
// limits: a damaged or oversized folder fails as a whole instead of showing a partial list.
import { is_app_error, make_app_error, own_data, type AppError } from '../bridge/app_error';
import type { ScanOptions } from '../bridge/native_facade';
import { ok, type Result } from '../bridge/result';
import { parse_receipt_sidecar, type ReceiptSidecar } from './receipt_sidecar';
import { copy_record_values } from './recent_photo_record';
import { forward_slashes, name_in_folder } from './photo_names';
import { utf8_byte_length } from './utf8_length';

export interface ReceiptSidecarEntry {
  path: string;
  content: string;
  /**
   * The document `content` was read as, without its recognised text, where a shared scan read it
   * already (its content is then dropped). It is frozen: a reader that may change what it is
   * handed gets a copy of its own (`read_scanned_sidecar`).
   */
  document?: ReceiptSidecar;
  /** The UTF-8 size of the sidecar's text where `content` was dropped (a shared scan). */
  contentBytes?: number;
}

/** The UTF-8 size of a scanned sidecar's text: what it takes of the folder's byte budget. */
export function scanned_sidecar_bytes(entry: ReceiptSidecarEntry): number {
  return entry.contentBytes ?? utf8_byte_length(entry.content);
}

/** The document of a scanned sidecar, as `parse_receipt_sidecar` reads its content: the reader's own. */
export function read_scanned_sidecar(entry: ReceiptSidecarEntry): Result<ReceiptSidecar> {
  return entry.document ? ok(copy_record_values(entry.document)) : parse_receipt_sidecar(entry.content);
}

/**
 * The same document for a reader that only reads it (to build a record of its own): a shared
 * scan's frozen document itself, without a copy.
 */
export function view_scanned_sidecar(entry: ReceiptSidecarEntry): Result<ReceiptSidecar> {
  return entry.document ? ok(entry.document) : parse_receipt_sidecar(entry.content);
}

export interface ScanEnd {
  /** True only when the facade confirmed that no sidecar changed during the scan. */
  authoritative: boolean;
  /**
   * True when every entry is the file as it was at one moment: the native scan re-checks every
   * file and the folder before it answers. A sidecar that the page's rules accept as settled
   * then stands for its own read.
   */
  consistent: boolean;
}

export interface MetadataScanCommands {
  beginReceiptMetadataScan?(directory: string, options?: ScanOptions): Promise<unknown>;
  readReceiptMetadataPage?(scanId: string, cursor: string): Promise<unknown>;
  closeReceiptMetadataScan?(scanId: string): Promise<void>;
  loadReceiptMetadata?(directory: string): Promise<unknown>;
  /** Only the browser-only store can tell whether a scan saw one consistent generation. */
  validateReceiptMetadataScan?(scanId: string): Promise<unknown>;
}

export const ScanLimits = {
  sidecarBytes: 1024 * 1024,
  sidecarsPerScan: 10_000,
  /**
   * Sidecar and path bytes of one folder: the native entry budget, 10,000 recognised long
   * receipts (about 11 KB each as a scan entry) with half as much again to spare.
   */
  scanBytes: 10_000 * 19_661,
  entriesPerPage: 64,
  pageContentBytes: 2 * 1024 * 1024,
  pageJsonBytes: 8 * 1024 * 1024,
  pathBytes: 65_536,
  scanIdChars: 128,
  cursorChars: 256,
  yieldEvery: 256,
} as const;

export const SCAN_INCOMPLETE_MESSAGE = '收據清單不完整或超出讀取上限，原始資料已保留';
export const SCAN_STOPPED_MESSAGE = '收據清單讀取已停止';
export const SCAN_CHANGED_MESSAGE = '收據清單在讀取期間已更新，請重新讀取';
export const RECEIPT_LIMIT_MESSAGE = '此資料夾的收據已超過 10,000 筆上限，原始資料已保留';

/** Marks the conflict of a scan whose folder changed while it was read, so recovery can repeat it. */
export const SCAN_GENERATION_CHANGE = Symbol('receipt metadata scan generation change');

export function is_scan_generation_change(error: unknown): boolean {
  return is_app_error(error) && error.code === 'METADATA_CONFLICT' && error.cause === SCAN_GENERATION_CHANGE;
}

const incomplete = (): AppError => make_app_error('STORAGE_UNAVAILABLE', SCAN_INCOMPLETE_MESSAGE);
const limit_reached = (): AppError => make_app_error('RECEIPT_LIMIT_REACHED', RECEIPT_LIMIT_MESSAGE);
const sidecarName = /^[^/\0]+\.(jpg|png)\.json$/;

// Characters JSON may write escaped (a surrogate only when it is alone).
const jsonEscaped = /["\\\u0000-\u001f\ud800-\udfff]/;
const SHORT_ESCAPES = new Set([0x22, 0x5c, 0x08, 0x0c, 0x0a, 0x0d, 0x09]);

const is_high_surrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const is_low_surrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * The UTF-8 size of a text written as a JSON string, given its own UTF-8 size: what each escape
 * adds, counted in one pass without writing the text again (a recognised receipt's sidecar is
 * full of quotes and line breaks). A short escape adds one byte, \u00XX five over its byte, a
 * lone surrogate \uXXXX three over the U+FFFD its UTF-8 size counted.
 */
function json_string_bytes(text: string, textBytes: number): number {
  if (!jsonEscaped.test(text)) return textBytes + 2;
  let added = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0x20 && unit !== 0x22 && unit !== 0x5c && (unit < 0xd800 || unit > 0xdfff)) continue;
    if (SHORT_ESCAPES.has(unit)) added += 1;
    else if (unit < 0x20) added += 5;
    else if (is_high_surrogate(unit) && i + 1 < text.length && is_low_surrogate(text.charCodeAt(i + 1))) i += 1;
    else added += 3;
  }
  return textBytes + 2 + added;
}

/** The UTF-8 size of `{"path":…,"content":…}` for an entry whose sizes are known. */
export function entry_json_bytes(entry: ReceiptSidecarEntry, pathBytes: number, contentBytes: number): number {
  return '{"path":,"content":}'.length + json_string_bytes(entry.path, pathBytes) + json_string_bytes(entry.content, contentBytes);
}

const scan_token_ok = (value: unknown, max: number): value is string =>
  typeof value === 'string' && value.length >= 1 && value.length <= max && !value.includes('\0');

/** Acceptance of entries over one whole scan: shape, folder, duplicates and the scan's totals. */
class EntryAcceptance {
  private readonly seen = new Set<string>();
  private totalBytes = 0;

  constructor(private readonly folder: string) {}

  /** The entry as a plain record, with its path and content sizes; throws "incomplete" otherwise. */
  accept(value: unknown): AcceptedEntry {
    const path = own_data(value, 'path');
    const content = own_data(value, 'content');
    if (typeof path !== 'string' || typeof content !== 'string') throw incomplete();
    const pathBytes = utf8_byte_length(path);
    const normalized = forward_slashes(path);
    const name = name_in_folder(normalized, this.folder);
    if (pathBytes > ScanLimits.pathBytes || name === null || !sidecarName.test(name) ||
      normalized.split('/').some((part) => part === '.' || part === '..') || this.seen.has(path)) {
      throw incomplete();
    }
    const contentBytes = utf8_byte_length(content);
    if (contentBytes > ScanLimits.sidecarBytes) throw incomplete();
    this.totalBytes += contentBytes + pathBytes;
    this.seen.add(path);
    if (this.seen.size > ScanLimits.sidecarsPerScan) throw limit_reached();
    if (this.totalBytes > ScanLimits.scanBytes) throw limit_reached();
    return { entry: { path, content }, pathBytes, contentBytes };
  }
}

interface AcceptedEntry { entry: ReceiptSidecarEntry; pathBytes: number; contentBytes: number }

const accepted_json_bytes = ({ entry, pathBytes, contentBytes }: AcceptedEntry) => entry_json_bytes(entry, pathBytes, contentBytes);

/**
 * Whether a page of these entries, as JSON, stays within the page budget. A text's JSON is at
 * most six bytes per byte of it (a control character as \u00XX) plus its quotes, so the exact
 * count, a pass over every character, is taken only when that bound does not already fit.
 */
function page_json_fits(accepted: readonly AcceptedEntry[], envelopeBytes: number): boolean {
  const fixed = envelopeBytes + Math.max(0, accepted.length - 1) + accepted.length * '{"path":,"content":}'.length;
  let bound = fixed;
  for (const { pathBytes, contentBytes } of accepted) bound += 6 * (pathBytes + contentBytes) + 4;
  if (bound <= ScanLimits.pageJsonBytes) return true;
  let exact = envelopeBytes + Math.max(0, accepted.length - 1);
  for (const one of accepted) exact += accepted_json_bytes(one);
  return exact <= ScanLimits.pageJsonBytes;
}

export type MetadataScan = AsyncGenerator<ReceiptSidecarEntry[], ScanEnd, void>;

/** The begin's list of page cursors when it is well-formed and starts at the first cursor; else none. */
function listed_cursors(listed: unknown, firstCursor: string): readonly string[] {
  if (!Array.isArray(listed) || listed.length > ScanLimits.sidecarsPerScan + 1 || listed[0] !== firstCursor) return [];
  if (!listed.every((cursor) => scan_token_ok(cursor, ScanLimits.cursorChars))) return [];
  return new Set(listed).size === listed.length ? listed as string[] : [];
}

export function can_validate_scans(commands: MetadataScanCommands): boolean {
  return typeof commands.validateReceiptMetadataScan === 'function';
}

/** The scan of one folder; `isCurrent` is asked before every step. */
export async function* scan_receipt_metadata(
  commands: MetadataScanCommands, folder: string, isCurrent: () => boolean,
): MetadataScan {
  const check = () => {
    if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', SCAN_STOPPED_MESSAGE);
  };
  check();
  const { beginReceiptMetadataScan: begin, readReceiptMetadataPage: read, closeReceiptMetadataScan: close } = commands;
  if (!begin && !read && !close) return yield* unpaged_listing(commands, folder, check);
  if (!begin || !read || !close) throw make_app_error('RUNTIME_INCOMPATIBLE', '收據清單功能版本不相容');
  const acceptance = new EntryAcceptance(folder);
  const started = await begin.call(commands, folder, { withoutRecognisedText: true });
  // The next page is asked for as soon as its cursor is known, before this one is checked and
  // handed on, so the back end reads it while the page works; a read left behind when the
  // caller stops or the scan fails is let go.
  const ask = (scanId: string, cursor: string): Promise<unknown> => {
    const answer = read.call(commands, scanId, cursor);
    answer.catch(() => undefined);
    return answer;
  };
  const startedScanId = own_data(started, 'scanId');
  const firstCursor = own_data(started, 'cursor');
  const listedCursors = own_data(started, 'cursors');
  let succeeded = false;
  try {
    check();
    if (!scan_token_ok(startedScanId, ScanLimits.scanIdChars) || !scan_token_ok(firstCursor, ScanLimits.cursorChars)) {
      throw incomplete();
    }
    const scanId = startedScanId;
    const used = new Set<string>([firstCursor]);
    // Where the begin listed every page's cursor, the page after the one on its way is asked for
    // too (two reads in flight at most). Each page is still taken only as the nextCursor of the
    // page before it says; a listed cursor that does not follow that chain is never used.
    const listed = listed_cursors(listedCursors, firstCursor);
    let ahead: { cursor: string; answer: Promise<unknown> } | null = null;
    const position = new Map(listed.map((cursor, index) => [cursor, index]));
    const ask_after = (cursor: string) => {
      const at = position.get(cursor);
      const following = at === undefined ? undefined : listed[at + 1];
      ahead = following !== undefined && !used.has(following) ? { cursor: following, answer: ask(scanId, following) } : null;
    };
    const take = (cursor: string): Promise<unknown> => {
      const held: { cursor: string; answer: Promise<unknown> } | null = ahead;
      const answer = held !== null && held.cursor === cursor ? held.answer : ask(scanId, cursor);
      ask_after(cursor);
      return answer;
    };
    let reading = take(firstCursor);
    for (;;) {
      const page: unknown = await reading;
      check();
      const entries = own_data(page, 'entries');
      const complete = own_data(page, 'complete');
      const nextCursor = own_data(page, 'nextCursor');
      if (!Array.isArray(entries) || entries.length > ScanLimits.entriesPerPage || typeof complete !== 'boolean') {
        throw incomplete();
      }
      if (complete ? nextCursor !== null
        : !scan_token_ok(nextCursor, ScanLimits.cursorChars) || used.has(nextCursor) || entries.length === 0) {
        throw incomplete();
      }
      // asked before this page's entries are checked: the round trip of a page, not the checks,
      // is what the scan waits on
      if (!complete) {
        check();
        used.add(nextCursor as string);
        reading = take(nextCursor as string);
      }
      let contentBytes = 0;
      const accepted = entries.map((value: unknown) => {
        const one = acceptance.accept(value);
        contentBytes += one.contentBytes;
        return one;
      });
      if (contentBytes > ScanLimits.pageContentBytes) throw incomplete();
      // the page as JSON: its envelope, each entry and a comma between two
      if (!page_json_fits(accepted, utf8_byte_length(JSON.stringify({ entries: [], nextCursor, complete })))) throw incomplete();
      yield accepted.map(({ entry }) => entry);
      if (complete) break;
      check();
    }
    check();
    let authoritative = false;
    const validate = commands.validateReceiptMetadataScan;
    if (validate) {
      const same = await validate.call(commands, startedScanId);
      if (same !== true) throw make_app_error('METADATA_CONFLICT', SCAN_CHANGED_MESSAGE, SCAN_GENERATION_CHANGE);
      authoritative = true;
    }
    succeeded = true;
    return { authoritative, consistent: true };
  } finally {
    if (typeof startedScanId === 'string') {
      try {
        await close.call(commands, startedScanId);
      } catch (error) {
        // a failed close matters only when nothing else already failed the scan
        if (succeeded) throw error;
      }
    }
  }
}

async function* unpaged_listing(
  commands: MetadataScanCommands, folder: string, check: () => void,
): MetadataScan {
  const load = commands.loadReceiptMetadata;
  if (!load) throw make_app_error('STORAGE_UNAVAILABLE', '無法讀取收據清單');
  const reply: unknown = await load.call(commands, folder);
  check();
  if (!Array.isArray(reply)) throw incomplete();
  if (reply.length > ScanLimits.sidecarsPerScan) throw limit_reached();
  const acceptance = new EntryAcceptance(folder);
  const accepted = reply.map((value: unknown) => acceptance.accept(value));
  // A page of the listing is sized as if it carried the longest cursor.
  const envelopeBytes = utf8_byte_length(JSON.stringify({ entries: [], nextCursor: 'c'.repeat(ScanLimits.cursorChars), complete: false }));
  let page: ReceiptSidecarEntry[] = [];
  let pageContent = 0;
  let pageJson = envelopeBytes;
  for (const one of accepted) {
    const { entry, contentBytes } = one;
    const entryJson = accepted_json_bytes(one) + 1;
    if (contentBytes > ScanLimits.pageContentBytes || envelopeBytes + entryJson > ScanLimits.pageJsonBytes) throw incomplete();
    if (page.length === ScanLimits.entriesPerPage || pageContent + contentBytes > ScanLimits.pageContentBytes ||
      pageJson + entryJson > ScanLimits.pageJsonBytes) {
      check();
      yield page;
      page = [];
      pageContent = 0;
      pageJson = envelopeBytes;
    }
    page.push(entry);
    pageContent += contentBytes;
    pageJson += entryJson;
  }
  check();
  if (page.length > 0) yield page;
  return { authoritative: false, consistent: false };
}

// The back end in memory, after the commands' contracts: the permission set and argument
// checks of the framework, files and folders, sidecar versions and conflicts, write sessions,
// scans with cursors, snapshots and their release (refused while a sidecar names the copy or one
// cannot be read), settings and the credential flag, and scripted answers for recognition,
// upload, remote and updater calls. Any call can be given a fault (an error record, a refusal
// text, a delay, no answer). Every call is logged. In Chromium an init script serves it as the
// page's bridge (fake_bridge_page.ts).
import { clean_log_event, type LogEventInput } from '../../src/diagnostics/runtime_log_event';
import { extract_snapshot_references } from '../../src/browser/snapshot_references';
import { check_commit_sidecar } from '../../src/receipts/receipt_sidecar';
import { argument_refusal, CommandArgTable, is_tagged_bytes, not_allowed, PluginCommands } from './command_args';


/**
 * The native scan's sidecar text without the recognised text: the same document less `ocr` and
 * `ocrText` where the whole text reads as an object, else the text as it is.
 */
function without_recognised_text_members(content: string): string {
  let document: unknown;
  try {
    document = JSON.parse(content);
  } catch {
    return content;
  }
  if (typeof document !== 'object' || document === null || Array.isArray(document)) return content;
  const fields = document as Record<string, unknown>;
  if (!('ocr' in fields) && !('ocrText' in fields)) return content;
  const { ocr: _ocr, ocrText: _ocrText, ...rest } = fields;
  return JSON.stringify(rest);
}

export interface ErrorRecord { code: string; message: string }
export interface Fault { error?: ErrorRecord; refusal?: string; delayMs?: number; noAnswer?: boolean; times?: number }
export type Script = (args: Record<string, unknown>) => unknown;

class Rejection {
  constructor(readonly value: unknown) {}
}
const fail = (code: string, message: string): never => { throw new Rejection({ code, message }); };
const notYetProvided = (): never => fail('UNKNOWN', '此功能尚未提供');

const LOG_EVENTS = new Set(['framing', 'auto_capture', 'settings', 'application', 'bootstrap', 'startup', 'ipc', 'camera',
  'capture', 'metadata_commit', 'ocr', 'classification', 'upload', 'recovery', 'preview', 'stale_result', 'ui_interaction',
  'ui_error', 'promise_rejection', 'csp_violation', 'heartbeat', 'shutdown', 'log_queue', 'paddle', 'http', 'test_video',
  'crop_worker']);
const LOG_PHASES = new Set(['start', 'success', 'failure', 'timeout', 'info', 'stalled', 'recovered', 'dropped', 'slow']);
const SIDECAR_LIMIT = 1024 * 1024;
/** The processing-image store; release takes only paths inside it. */
export const SNAPSHOT_ROOT = '/fake/receipt-work/';
const SCAN_PAGE_ENTRIES = 64;
const SCAN_MAX_SIDECARS = 10_000;
const RECEIPT_LIMIT_MESSAGE = '此資料夾的收據已超過 10,000 筆上限，原始資料已保留';
const FOLDER_FULL_MESSAGE = '此資料夾已有 10,000 筆收據，已達上限，無法再新增；請選擇其他儲存資料夾後再儲存';
// The sidecar bytes one scan reads, and the host's text when a commit would pass them.
const SCAN_MAX_CONTENT_BYTES = 10_000 * 16_384;
const FOLDER_BYTES_FULL_MESSAGE = '此資料夾的收據資料量已達單一資料夾的上限，無法再儲存；請選擇其他儲存資料夾後再儲存';
// Scan ids and cursors are 32 lower-case hex digits; anything else is a bad position.
const scanToken = /^[0-9a-f]{32}$/;

function utf8_length(text: string): number {
  return new TextEncoder().encode(text).length;
}

const SIDECAR_CORRUPT: ErrorRecord = { code: 'METADATA_CORRUPT', message: '收據資料損壞或版本不支援，原始資料已保留' };

/**
 * What the native commit refuses in a sidecar text, as test/host/sidecar_agreement.test.ts checks
 * it against the real host: the interface's own commit check, then the reference audit's strict
 * reading, which refuses a member or shape outside the format and a copy outside the store, so
 * that no commit turns a folder opaque to the audit.
 */
export function native_commit_refusal(json: string, expectedVersion: number | null, snapshotRoot = SNAPSHOT_ROOT): ErrorRecord | null {
  const checked = check_commit_sidecar(json, expectedVersion);
  if (!checked.ok) return { code: checked.error.code, message: checked.error.message };
  const audit = extract_snapshot_references(json);
  if (!audit.complete || audit.references.some((reference) => !reference.path.startsWith(snapshotRoot))) return SIDECAR_CORRUPT;
  return null;
}

function same_json(a: unknown, b: unknown): boolean {
  if (typeof a !== 'object' || a === null || typeof b !== 'object' || b === null) return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => same_json((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

function valid_log_event(event: unknown): boolean {
  if (typeof event !== 'object' || event === null || Array.isArray(event)) return false;
  const record = event as Record<string, unknown>;
  if (!LOG_EVENTS.has(record['event'] as string) || !LOG_PHASES.has(record['phase'] as string)) return false;
  const { detail, ...rest } = record;
  if (detail !== undefined && typeof detail !== 'boolean') return false;
  return same_json(clean_log_event(rest as LogEventInput, false), rest);
}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value !== 'object' || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) out[key] = canonical((value as Record<string, unknown>)[key]);
  return out;
}

function parse_object(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? value as Record<string, unknown> : null;
  } catch {
    return null;
  }
}

function validate_absolute_path(path: string): string {
  if (path.trim() === '') fail('INVALID_ARGUMENT', '路徑不可為空');
  if (!path.startsWith('/')) fail('INVALID_ARGUMENT', '路徑必須是絕對路徑');
  if (path.split('/').includes('..')) fail('INVALID_ARGUMENT', '路徑不得包含 ..');
  return path;
}

const parent_of = (path: string) => path.slice(0, Math.max(1, path.lastIndexOf('/')));
const name_of = (path: string) => path.slice(path.lastIndexOf('/') + 1);

// A checked byte argument in any of its forms (the argument check ran before).
function to_bytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (is_tagged_bytes(value)) return Uint8Array.from(atob(value.$bytes), (c) => c.charCodeAt(0));
  return Uint8Array.from(value as number[]);
}

function is_https_url(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '' &&
      !url.href.includes('?') && !url.href.includes('#');
  } catch {
    return false;
  }
}

interface Scan { pages: { path: string; content: string }[][]; cursors: string[] }

export interface CallRecord { cmd: string; args: Record<string, unknown> }

export class FakeNative {
  readonly calls: CallRecord[] = [];
  readonly logged: unknown[] = [];
  readonly devLog: string[] = [];
  /** Folders the user has chosen; file commands work inside them only. */
  readonly allowed = new Set<string>();
  readonly folders = new Set<string>();
  readonly files = new Map<string, Uint8Array | string>();
  settingsText: string | null = null;
  credentialStored = false;
  detailed = false;
  heartbeats: boolean[] = [];
  supportedOcrProviders: string[] = ['windows-media-ocr', 'windows-media-ocr-english', 'none'];
  defaultPictureDirectory = '/home/user/Pictures/TallMarsh';
  /** What the folder picker answers next: a folder path, or null as for a cancel. */
  nextChosenDirectory: string | null = null;
  testVideos: { name: string; path: string }[] = [];
  readonly externalOpened: string[] = [];

  private readonly faults = new Map<string, Fault[]>();
  private readonly snapshotsMade = new Map<string, number>();
  private readonly scripts = new Map<string, Script>();
  private readonly sessions = new Map<string, Set<string>>();
  private readonly scans = new Map<string, Scan>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextSession = 0;
  private nextScan = 0;
  private nextChannel = 0;
  private readonly handlers: Record<string, (args: Record<string, unknown>) => unknown>;

  constructor() {
    this.handlers = this.make_handlers();
  }

  fault(cmd: string, fault: Fault): this {
    const list = this.faults.get(cmd) ?? [];
    list.push({ times: 1, ...fault });
    this.faults.set(cmd, list);
    return this;
  }

  /** Answers a command from the arguments (return a value, or throw an ErrorRecord). */
  script(cmd: string, script: Script): this {
    this.scripts.set(cmd, script);
    return this;
  }

  named(cmd: string): CallRecord[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** The bridge's `invoke`. */
  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const fault = this.take_fault(cmd);
    const answer = () => this.answer(cmd, args);
    if (!fault) return answer();
    if (fault.noAnswer) return new Promise(() => {});
    const settle = (): Promise<unknown> => {
      if (fault.error) return Promise.reject({ ...fault.error });
      if (fault.refusal !== undefined) return Promise.reject(fault.refusal);
      return answer();
    };
    if (fault.delayMs) return new Promise((resolve) => setTimeout(resolve, fault.delayMs)).then(settle);
    return settle();
  };

  /** The bridge's `channel`. */
  channel = (callback: (message: unknown) => void): { id: number; toJSON(): string } => {
    const id = ++this.nextChannel;
    this.channels.set(id, callback);
    return Object.freeze({ id, toJSON: () => `__CHANNEL__:${id}` });
  };

  /** The bridge's `convertFileSrc`: the loopback address the shell serves local files on. */
  convertFileSrc = (path: string): string => `http://asset.localhost/${encodeURIComponent(path)}`;

  emit(channelId: number, message: unknown): void {
    this.channels.get(channelId)?.(message);
  }

  writeFile(path: string, content: Uint8Array | string): void {
    this.files.set(path, content);
    this.folders.add(parent_of(path));
  }

  private take_fault(cmd: string): Fault | undefined {
    const list = this.faults.get(cmd);
    const fault = list?.[0];
    if (!list || !fault) return undefined;
    fault.times = (fault.times ?? 1) - 1;
    if (fault.times <= 0) list.shift();
    return fault;
  }

  private async answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const known = Object.prototype.hasOwnProperty.call(CommandArgTable, cmd) ||
      (PluginCommands as readonly string[]).includes(cmd);
    if (!known) throw not_allowed(cmd);
    const refusal = argument_refusal(cmd, args);
    if (refusal) throw refusal;
    try {
      const script = this.scripts.get(cmd);
      if (script) return structuredClone(script(args));
      const handler = this.handlers[cmd];
      return handler ? handler(args) : notYetProvided();
    } catch (error) {
      if (error instanceof Rejection) throw error.value;
      if (typeof error === 'object' && error !== null && 'code' in error) throw { ...(error as ErrorRecord) };
      throw error;
    }
  }

  // The default picture folder is allowed from the start, as the back end's setup allows it.
  private is_allowed(path: string): boolean {
    for (const folder of [this.defaultPictureDirectory, ...this.allowed]) {
      if (path === folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/')) return true;
    }
    return false;
  }

  private check_write_id(args: Record<string, unknown>): void {
    const writeId = args['writeId'];
    if (typeof writeId === 'string' && !this.sessions.has(writeId)) {
      fail('STORAGE_OWNER_CHANGED', '收據寫入權限已結束，請重新開始操作');
    }
  }

  private sidecar_version(text: string): number {
    const document = parse_object(text);
    const work = document?.['work'] as { metadataVersion?: unknown } | undefined;
    return typeof work?.metadataVersion === 'number' ? work.metadataVersion : 0;
  }

  private make_handlers(): Record<string, (args: Record<string, unknown>) => unknown> {
    const text = (args: Record<string, unknown>, key: string) => args[key] as string;
    return {
      get_runtime_capabilities: () => ({
        protocolVersion: 1, kind: 'native', chooseDirectory: true, revealFile: true, ocrProviders: 'native',
        uploadTransport: 'native-command', receiptMetadataPaging: 'snapshot-v1',
      }),
      get_app_update_info: () => ({ version: '0.2.1', supported: true, configured: false }),
      get_supported_ocr_providers: () => [...this.supportedOcrProviders],
      dev_log: (args) => { this.devLog.push(text(args, 'line')); return null; },
      runtime_log: (args) => {
        const events = args['events'] as unknown[];
        if (events.length > 64 || !events.every(valid_log_event)) fail('INVALID_ARGUMENT', '診斷事件格式無效');
        this.logged.push(...structuredClone(events));
        return null;
      },
      runtime_heartbeat: (args) => { this.heartbeats.push(args['visible'] as boolean); return { detailed: this.detailed }; },
      open_log_window: () => null,
      prepare_app_update_install: () => null,
      get_default_picture_directory: () => this.defaultPictureDirectory,
      choose_save_directory: () => {
        const chosen = this.nextChosenDirectory;
        if (chosen === null) return null;
        validate_absolute_path(chosen);
        this.allowed.add(chosen);
        this.folders.add(chosen);
        return chosen;
      },
      ensure_directory: (args) => {
        this.check_write_id(args);
        const path = validate_absolute_path(text(args, 'path'));
        if (!this.is_allowed(path)) fail('DIRECTORY_NOT_ALLOWED', '資料夾授權已變更，請重新選擇儲存資料夾');
        this.folders.add(path);
        return null;
      },
      open_directory: (args) => {
        const path = text(args, 'path');
        if (!this.is_allowed(path) || !this.folders.has(path)) fail('DIRECTORY_NOT_ALLOWED', '該資料夾不在應用程式允許的範圍內');
        return null;
      },
      reveal_file: (args) => {
        const path = text(args, 'path');
        if (!this.is_allowed(path) || !this.files.has(path)) fail('FILE_NOT_ALLOWED', '該檔案不在應用程式允許的範圍內');
        return null;
      },
      open_external_url: (args) => {
        const url = text(args, 'url');
        if (!is_https_url(url)) fail('INVALID_ARGUMENT', '上傳網址須為 HTTPS，且不可包含帳密、查詢或片段');
        this.externalOpened.push(url);
        return null;
      },
      load_settings: () => this.settingsText,
      save_settings: (args) => {
        const document = parse_object(text(args, 'json'));
        if (!document) fail('CONFIG_READ_FAILED', '設定格式無法讀取，原始設定已保留');
        if (Object.prototype.hasOwnProperty.call(document, 'uploadApiKey')) {
          fail('INVALID_ARGUMENT', '請使用安全憑證設定，普通設定不可包含 API 金鑰');
        }
        delete document!['uploadCredentialConfigured'];
        this.settingsText = JSON.stringify(canonical(document));
        return null;
      },
      set_upload_credential: (args) => {
        if (!/^sk-[A-Za-z0-9]{22}$/.test(text(args, 'secret'))) {
          fail('INVALID_ARGUMENT', '上傳憑證必須為 sk- 開頭 + 22 位英數字的 API 金鑰');
        }
        this.credentialStored = true;
        return null;
      },
      delete_upload_credential: () => { this.credentialStored = false; return null; },
      has_upload_credential: () => this.credentialStored,
      begin_receipt_write: (args) => {
        const operationId = args['operationId'];
        if (operationId !== undefined && operationId !== null) {
          if (typeof operationId !== 'string' || !/^[A-Za-z0-9_-]{1,128}$/.test(operationId)) {
            fail('INVALID_ARGUMENT', '收據寫入作業識別無效');
          }
          for (const [writeId, ids] of this.sessions) if (ids.has(operationId as string)) return writeId;
        }
        const writeId = `00000000-0000-4000-8000-${(++this.nextSession).toString(16).padStart(12, '0')}`;
        this.sessions.set(writeId, new Set(typeof operationId === 'string' ? [operationId] : []));
        return writeId;
      },
      end_receipt_write: (args) => { this.sessions.delete(text(args, 'writeId')); return null; },
      read_receipt_metadata: (args) => {
        const path = text(args, 'path');
        if (!this.is_allowed(path)) fail('DIRECTORY_NOT_ALLOWED', '該收據不在允許的儲存範圍內');
        if (!path.endsWith('.json')) fail('INVALID_ARGUMENT', '收據資料必須使用 JSON 檔案');
        const content = this.files.get(path);
        if (content === undefined) return null;
        if (typeof content !== 'string') fail('STORAGE_UNAVAILABLE', '收據資料編碼無效，原始資料已保留');
        if ((content as string).length > SIDECAR_LIMIT) fail('METADATA_CORRUPT', '收據資料超過 1 MiB 支援上限，原始資料已保留');
        return content;
      },
      commit_receipt_metadata: (args) => {
        this.check_write_id(args);
        const path = text(args, 'path');
        if (!this.is_allowed(path)) fail('DIRECTORY_NOT_ALLOWED', '該收據不在允許的儲存範圍內');
        if (!path.endsWith('.json')) fail('INVALID_ARGUMENT', '收據資料必須使用 JSON 檔案');
        const json = text(args, 'json');
        if (json.length > SIDECAR_LIMIT) fail('METADATA_CORRUPT', '收據資料超過 1 MiB 支援上限，原始資料已保留');
        const expected = args['expectedVersion'] as number | null | undefined;
        const stored = this.files.get(path);
        const current = typeof stored === 'string' ? this.sidecar_version(stored) : null;
        if (stored === undefined ? expected !== undefined && expected !== null : expected !== current) {
          return { status: 'conflict' };
        }
        // A new sidecar must not take the folder past what one scan lists.
        if (stored === undefined && this.count_sidecars_in(parent_of(path)) >= SCAN_MAX_SIDECARS) {
          fail('RECEIPT_LIMIT_REACHED', FOLDER_FULL_MESSAGE);
        }
        const refusal = native_commit_refusal(json, expected ?? null);
        if (refusal !== null) fail(refusal.code, refusal.message);
        // A commit that grows the folder's sidecars past the scan's byte budget is refused as the
        // host refuses it; one that adds no bytes never is.
        const before = this.sidecar_bytes_in(parent_of(path));
        const grown = utf8_length(json) - (typeof stored === 'string' ? utf8_length(stored) : 0);
        if (grown > 0 && before + grown > SCAN_MAX_CONTENT_BYTES) fail('RECEIPT_LIMIT_REACHED', FOLDER_BYTES_FULL_MESSAGE);
        this.writeFile(path, json);
        return { status: 'committed' };
      },
      delete_invalid_receipt: (args) => {
        const path = text(args, 'path');
        if (!path.endsWith('.json')) fail('INVALID_ARGUMENT', '僅接受收據 sidecar（.json）路徑');
        if (!this.is_allowed(path)) fail('FILE_NOT_ALLOWED', '該檔案不在應用程式允許的範圍內');
        this.files.delete(path.slice(0, -'.json'.length));
        this.files.delete(path);
        return null;
      },
      begin_receipt_metadata_scan: (args) => {
        const directory = text(args, 'directory');
        if (!this.is_allowed(directory)) fail('DIRECTORY_NOT_ALLOWED', '收據資料夾授權已變更，原始資料已保留');
        if (this.scans.size >= 2) fail('STORAGE_UNAVAILABLE', '收據清單無法完整讀取，原始資料已保留');
        const whole = this.sidecars_in(directory);
        const entries = args['withoutRecognisedText'] === true
          ? whole.map(({ path, content }) => ({ path, content: without_recognised_text_members(content) }))
          : whole;
        if (entries.length > SCAN_MAX_SIDECARS) fail('RECEIPT_LIMIT_REACHED', RECEIPT_LIMIT_MESSAGE);
        const pages: { path: string; content: string }[][] = [];
        for (let i = 0; i < entries.length; i += SCAN_PAGE_ENTRIES) pages.push(entries.slice(i, i + SCAN_PAGE_ENTRIES));
        if (pages.length === 0) pages.push([]);
        const token = () => (++this.nextScan).toString(16).padStart(32, '0');
        const scanId = token();
        const cursors = pages.map(() => token());
        this.scans.set(scanId, { pages, cursors });
        return { scanId, cursor: cursors[0] };
      },
      read_receipt_metadata_page: (args) => {
        if (!scanToken.test(text(args, 'scanId')) || !scanToken.test(text(args, 'cursor'))) {
          fail('INVALID_ARGUMENT', '收據清單分頁位置無效');
        }
        const scan = this.scans.get(text(args, 'scanId'));
        if (!scan) fail('STORAGE_ABORTED', '收據清單讀取已結束或逾時，請重新整理');
        const index = scan!.cursors.indexOf(text(args, 'cursor'));
        if (index < 0) fail('INVALID_ARGUMENT', '收據清單分頁位置無效');
        const last = index === scan!.pages.length - 1;
        return { entries: structuredClone(scan!.pages[index]), nextCursor: last ? null : scan!.cursors[index + 1], complete: last };
      },
      close_receipt_metadata_scan: (args) => {
        if (!scanToken.test(text(args, 'scanId'))) fail('INVALID_ARGUMENT', '收據清單分頁位置無效');
        this.scans.delete(text(args, 'scanId'));
        return null;
      },
      load_receipt_metadata: (args) => {
        const directory = text(args, 'directory');
        if (!this.is_allowed(directory)) fail('DIRECTORY_NOT_ALLOWED', '該資料夾不在應用程式允許的範圍內');
        const entries = this.sidecars_in(directory);
        if (entries.length > SCAN_MAX_SIDECARS) fail('RECEIPT_LIMIT_REACHED', RECEIPT_LIMIT_MESSAGE);
        return entries;
      },
      save_photo: (args) => {
        this.check_write_id(args);
        const path = validate_absolute_path(text(args, 'path'));
        if (!this.is_allowed(path)) fail('DIRECTORY_NOT_ALLOWED', '資料夾授權已變更，請重新選擇儲存資料夾');
        const overwritten = this.files.has(path);
        if (overwritten && args['overwrite'] !== true) fail('PHOTO_WRITE_FAILED', '目標檔案已存在且未允許覆蓋');
        this.writeFile(path, to_bytes(args['bytes']).slice());
        return { absolutePath: path, fileName: name_of(path), overwritten };
      },
      read_photo_bytes: (args) => {
        const path = text(args, 'path');
        if (!this.is_allowed(path)) fail('FILE_NOT_ALLOWED', '該檔案不在應用程式允許的範圍內');
        const content = this.files.get(path);
        if (content === undefined) fail('FILE_NOT_FOUND', '收據檔案不存在');
        return typeof content === 'string' ? new TextEncoder().encode(content) : (content as Uint8Array).slice();
      },
      create_photo_snapshot: (args) => {
        this.check_write_id(args);
        const source = text(args, 'sourcePath');
        if (!this.files.has(source)) fail('FILE_NOT_ALLOWED', '該檔案不在應用程式允許的範圍內');
        const token = args['token'] as { receiptId: string; contentRevision: number };
        // Each creation gets a name of its own, as the store's random part gives one.
        const made = (this.snapshotsMade.get(`${token.receiptId}.${token.contentRevision}`) ?? 0) + 1;
        this.snapshotsMade.set(`${token.receiptId}.${token.contentRevision}`, made);
        const snapshot = `${SNAPSHOT_ROOT}${token.receiptId}.${token.contentRevision}.${made > 1 ? `${made}.` : ''}${name_of(source)}`;
        this.files.set(snapshot, this.files.get(source)!);
        return snapshot;
      },
      release_photo_snapshot: (args) => {
        this.check_write_id(args);
        if (typeof args['writeId'] === 'string') fail('SNAPSHOT_IN_USE', '拍攝作業尚未結束，已保留處理影像');
        const path = validate_absolute_path(text(args, 'snapshotPath'));
        if (!path.startsWith(SNAPSHOT_ROOT) || name_of(path) === '') fail('INVALID_ARGUMENT', '處理影像路徑無效');
        if (!this.files.has(path)) return null;
        const audit = this.audit_references();
        if (!audit.complete) fail('STORAGE_UNAVAILABLE', '無法確認處理影像已不再使用，已保留影像，請稍後重試');
        if (audit.referenced.has(path)) fail('SNAPSHOT_IN_USE', '處理影像仍有使用記錄，已保留影像');
        this.files.delete(path);
        return null;
      },
      // The report's parts the page reads: busy while a write session is open, and the unnamed
      // copies only when the audit is complete (the store here has no leases to probe).
      get_native_snapshot_reclamation_report: () => {
        if (this.sessions.size > 0) {
          return { completeness: { candidateEvidence: false }, issues: [{ code: 'SNAPSHOT_CAPTURE_ACTIVE', count: 1 }],
            unlockedCandidatePaths: [] };
        }
        const audit = this.audit_references();
        const copies = [...this.files.keys()].filter((path) => path.startsWith(SNAPSHOT_ROOT)).sort();
        const candidates = audit.complete ? copies.filter((path) => !audit.referenced.has(path)) : [];
        return { managedSnapshotCount: copies.length, unlockedCandidateCount: candidates.length,
          completeness: { candidateEvidence: audit.complete }, issues: [], unlockedCandidatePaths: candidates };
      },
      list_test_videos: () => structuredClone(this.testVideos),
      cancel_ocr: () => null,
      cancel_all_ocr: () => null,
    };
  }

  // The reference audit of a release: every sidecar under the allowed folders, read as strictly
  // as the native reader; one it cannot read makes the answer unknown.
  private audit_references(): { complete: boolean; referenced: Set<string> } {
    const referenced = new Set<string>();
    let complete = true;
    for (const [path, content] of this.files) {
      if (!path.endsWith('.json') || !this.is_allowed(path)) continue;
      const found = typeof content === 'string' ? extract_snapshot_references(content) : null;
      if (!found || !found.complete) complete = false;
      for (const reference of found?.references ?? []) referenced.add(reference.path);
    }
    return { complete, referenced };
  }

  private count_sidecars_in(directory: string): number {
    let count = 0;
    for (const [path, content] of this.files) {
      if (parent_of(path) === directory && typeof content === 'string' && /\.(jpg|png)\.json$/.test(name_of(path))) count += 1;
    }
    return count;
  }

  private sidecar_bytes_in(directory: string): number {
    return this.sidecars_in(directory).reduce((sum, sidecar) => sum + utf8_length(sidecar.content), 0);
  }

  private sidecars_in(directory: string): { path: string; content: string }[] {
    const out: { path: string; content: string }[] = [];
    for (const [path, content] of [...this.files].sort(([a], [b]) => (a < b ? -1 : 1))) {
      if (parent_of(path) !== directory || typeof content !== 'string') continue;
      if (!/\.(jpg|png)\.json$/.test(name_of(path))) continue;
      out.push({ path, content });
    }
    return out;
  }
}

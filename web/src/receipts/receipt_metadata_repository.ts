// Reads sidecars and changes them optimistically: read the current version, compute the new
// document on a copy, commit it naming the version it was computed from, try again on a
// conflict. Only the two answers the commit command names count: "committed" and "conflict".
// Any other answer may or may not have been written, so it is reported as uncertain.
import { make_app_error, own_data, to_app_error } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import type { OperationTracker } from '../diagnostics/operation_tracker';
import { check_commit_sidecar, has_work_record, parse_receipt_sidecar, type ReceiptSidecar } from './receipt_sidecar';
import { utf8_byte_length } from './utf8_length';
import { same_work_token, type WorkToken } from './work_record';

export const MAX_COMMIT_TRIES = 4;
export const LASTING_CONFLICT_MESSAGE = '收據資料已由其他工作更新，請重試';
export const STALE_TOKEN_MESSAGE = '收據影像已變更，已忽略舊的處理結果';
export const MISSING_WORK_MESSAGE = '缺少收據處理狀態';
export const COMMIT_UNCERTAIN_MESSAGE = '收據資料寫入結果無法確認，請重新讀取後再繼續。';

export type MetadataCommands = Pick<NativeOperations, 'readReceiptMetadata' | 'commitReceiptMetadata'>;

export type SidecarMutation = (current: ReceiptSidecar | null) => ReceiptSidecar | Promise<ReceiptSidecar>;

export interface UpdateOptions {
  /** The update applies only to a "ready" work record of this token. */
  token?: WorkToken;
  /** Told of every committed document (a copy). */
  publish?: (document: ReceiptSidecar) => void;
  /**
   * The whole document as this window just committed it. The first try commits against it without
   * reading: the commit names its version, so a document changed since only costs a conflict and
   * the usual tries, which read.
   */
  known?: ReceiptSidecar;
}

const copy = <T>(value: T): T => structuredClone(value);

export class ReceiptMetadataRepository {
  private readonly tails = new Map<string, Promise<unknown>>();

  constructor(
    private readonly commands: MetadataCommands,
    private readonly tracker: OperationTracker | null = null,
    /** Told of a path when its commit begins and when it ends (shared scans re-read it). */
    private readonly onWrite: ((path: string) => void) | null = null,
    /** Told of each committed sidecar and its size in bytes (the folder's budgets count both). */
    private readonly onCommitted: ((path: string, bytes: number) => void) | null = null,
  ) {}

  async read(path: string): Promise<ReceiptSidecar | null> {
    const text = await this.commands.readReceiptMetadata(path);
    if (text === null) return null;
    if (typeof text !== 'string') throw make_app_error('METADATA_CORRUPT', '收據資料損壞或版本不支援，原始資料已保留');
    const parsed = parse_receipt_sidecar(text);
    if (!parsed.ok) throw parsed.error;
    return parsed.value;
  }

  update(path: string, mutation: SidecarMutation, options: UpdateOptions = {}): Promise<ReceiptSidecar> {
    const previous = this.tails.get(path) ?? Promise.resolve();
    const run = previous.catch(() => undefined).then(() => this.tracked(path, mutation, options));
    const tail = run.catch(() => undefined);
    this.tails.set(path, tail);
    void tail.then(() => {
      if (this.tails.get(path) === tail) this.tails.delete(path);
    });
    return run;
  }

  private async tracked(path: string, mutation: SidecarMutation, options: UpdateOptions): Promise<ReceiptSidecar> {
    const operation = this.tracker?.start('metadata_commit');
    try {
      const document = await this.commit_with_retries(path, mutation, options);
      operation?.finish('success');
      return document;
    } catch (error) {
      operation?.finish('failure', { errorCode: to_app_error(error).code });
      throw error;
    }
  }

  private async commit_with_retries(path: string, mutation: SidecarMutation, options: UpdateOptions): Promise<ReceiptSidecar> {
    const known = options.known;
    if (known && holds_token(known, options.token)) {
      const committed = await this.try_commit(path, mutation, options, copy(known));
      if (committed !== null) return committed;
    }
    for (let attempt = 0; attempt < MAX_COMMIT_TRIES; attempt += 1) {
      const current = await this.read(path);
      if (!holds_token(current, options.token)) throw make_app_error('METADATA_CONFLICT', STALE_TOKEN_MESSAGE);
      const committed = await this.try_commit(path, mutation, options, current);
      if (committed !== null) return committed;
    }
    throw make_app_error('METADATA_CONFLICT', LASTING_CONFLICT_MESSAGE);
  }

  /** The committed document, or null on a version conflict. */
  private async try_commit(path: string, mutation: SidecarMutation, options: UpdateOptions,
    current: ReceiptSidecar | null): Promise<ReceiptSidecar | null> {
    const expectedVersion = current === null ? null : has_work_record(current) ? current.work.metadataVersion : 0;
    const next = copy(await mutation(current === null ? null : copy(current)));
    if (!has_work_record(next)) throw make_app_error('METADATA_CORRUPT', MISSING_WORK_MESSAGE);
    next.work.metadataVersion = (expectedVersion ?? 0) + 1;
    const json = JSON.stringify(next);
    const checked = check_commit_sidecar(json, expectedVersion);
    if (!checked.ok) throw checked.error;
    this.onWrite?.(path);
    let answer: unknown;
    try {
      answer = await this.commands.commitReceiptMetadata(path, expectedVersion, json);
    } finally {
      this.onWrite?.(path);
    }
    const status = own_data(answer, 'status');
    if (status === 'committed') {
      this.onCommitted?.(path, utf8_byte_length(json));
      options.publish?.(copy(next));
      return next;
    }
    if (status !== 'conflict') throw make_app_error('STORAGE_COMMIT_UNCERTAIN', COMMIT_UNCERTAIN_MESSAGE);
    return null;
  }
}

/** Whether the document may take an update bound to the token: a "ready" work record of it. */
function holds_token(current: ReceiptSidecar | null, token: WorkToken | undefined): boolean {
  if (!token) return true;
  const work = current?.work;
  return !!work && work.captureStatus === 'ready' && same_work_token(work, token);
}

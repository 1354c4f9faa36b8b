// Owns the save folder, names the photo files, runs every photo write inside a native write
// session and carries out the multi-step writes of a receipt (first commit, photo, snapshot,
// second commit) and its later sidecar changes. Writes of one photo path are serialised across
// every storage made over the same facade; different photos proceed independently.
import { error_code_of, make_app_error, to_app_error } from '../bridge/app_error';
import type { NativeFacade, NativeOperations } from '../bridge/native_facade';
import type { Geometry } from '../detect/types';
import type { OperationTracker } from '../diagnostics/operation_tracker';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import type { UploadEvent } from '../upload/upload_state_machine';
import { migrate_legacy_receipt, type LegacyWorkBuilder, type MigrationOutcome } from './legacy_migration';
import { can_validate_scans, scan_receipt_metadata, type MetadataScan, type MetadataScanCommands } from './metadata_scan';
import {
  is_path_in_folder, join_photo_path, normalize_folder, original_file_name, PhotoNameRegistry, sidecar_path_of,
} from './photo_names';
import {
  photo_save_result, type PhotoSaveResult, type PlainPhoto, type SaveReceiptOptions, type StoredImage,
} from './photo_records';
import { ReceiptMetadataRepository } from './receipt_metadata_repository';
import { SharedScans } from './shared_scan';
import { persist_receipt, type PersistRequest, type PersistedReceipt, type RepairTarget } from './receipt_persistence';
import { RECOVERY_STOPPED_MESSAGE } from './receipt_recovery';
import type { ReceiptSidecar } from './receipt_sidecar';
import {
  free_unneeded_snapshots, mark_held_duplicate, prepare_upload_record, settle_retired_upload, transition_receipt_upload,
  update_receipt_ocr, type OcrUpdate, type OcrUpdateResult, type UploadCandidate,
} from './receipt_updates';
import { photo_path_of_sidecar } from './recent_photo_record';
import { check_repair_target, is_full_frame_repair_image } from './repair_target';
import type { ReceiptWorkRecord, WorkToken } from './work_record';

/** The photo an overwrite goes into: a listed receipt. */
export interface OverwriteTarget {
  absolutePath: string;
  capturedAt: number;
  batchName?: string | null;
}

export type StorageCommands = NativeOperations & MetadataScanCommands & {
  withPhotoWrite?: NativeFacade['withPhotoWrite'];
};

export interface PhotoStorageDeps {
  commands: StorageCommands;
  tracker?: OperationTracker | null;
  getSaveDirectory: () => string | null | undefined;
  persistSaveDirectory: (folder: string) => Promise<unknown>;
  ids: IdSource;
  clock: Clock;
  /** Told of each sidecar a commit wrote, with its size in bytes. */
  onSidecarCommitted?: (path: string, bytes: number) => void;
}

export type CaptureWork<T> = (commands: NativeOperations, repository: ReceiptMetadataRepository) => Promise<T>;

// What every storage over one facade shares: the per-photo capture chain and the issued names.
interface SharedWrites {
  captures: Map<string, Promise<unknown>>;
  names: PhotoNameRegistry;
}
const sharedByFacade = new WeakMap<object, SharedWrites>();

function shared_writes(commands: object): SharedWrites {
  let shared = sharedByFacade.get(commands);
  if (!shared) {
    shared = { captures: new Map(), names: new PhotoNameRegistry() };
    sharedByFacade.set(commands, shared);
  }
  return shared;
}

export const FallbackMessages = {
  ensure: '建立儲存資料夾失敗',
  defaultFolder: '取得預設圖片資料夾失敗',
  store: '記錄儲存資料夾失敗',
  open: '開啟儲存資料夾失敗',
  reveal: '定位照片檔案失敗',
  plainPhoto: '儲存照片失敗',
  receiptFiles: '儲存收據檔案失敗',
  scan: '讀取收據清單失敗',
} as const;

async function with_fallback<T>(fallback: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw to_app_error(error, fallback);
  }
}

export function capture_time_ms(capturedAt: string | number): number {
  const ms = typeof capturedAt === 'number' ? capturedAt : Date.parse(capturedAt);
  if (!Number.isFinite(ms) || ms < 0) throw make_app_error('INVALID_ARGUMENT', '拍攝時間無效');
  return ms;
}

export class PhotoStorage {
  readonly repository: ReceiptMetadataRepository;
  private readonly shared: SharedWrites;
  private readonly scans: SharedScans;

  constructor(private readonly deps: PhotoStorageDeps) {
    this.scans = new SharedScans((path) => deps.commands.readReceiptMetadata(path));
    this.repository = this.repository_over(deps.commands);
    this.shared = shared_writes(deps.commands);
  }

  private repository_over(commands: StorageCommands | NativeOperations): ReceiptMetadataRepository {
    return new ReceiptMetadataRepository(commands, this.deps.tracker ?? null, (path) => this.scans.noteWrite(path),
      this.deps.onSidecarCommitted ?? null);
  }

  async resolveDirectory(): Promise<string> {
    const configured = this.deps.getSaveDirectory();
    if (typeof configured === 'string' && configured !== '') {
      await with_fallback(FallbackMessages.ensure, () => this.deps.commands.ensureDirectory(configured));
      return configured;
    }
    const folder = await with_fallback(FallbackMessages.defaultFolder, () => this.deps.commands.getDefaultPictureDirectory());
    return this.applyDirectorySelection(folder);
  }

  async applyDirectorySelection(folder: string): Promise<string> {
    await with_fallback(FallbackMessages.ensure, () => this.deps.commands.ensureDirectory(folder));
    await with_fallback(FallbackMessages.store, () => this.deps.persistSaveDirectory(folder));
    return folder;
  }

  async openDirectory(folder?: string): Promise<void> {
    const target = folder ?? await this.resolveDirectory();
    await with_fallback(FallbackMessages.open, () => this.deps.commands.openDirectory(target));
  }

  async revealFile(path: string): Promise<void> {
    const commands = this.deps.commands;
    await with_fallback(FallbackMessages.reveal, () =>
      typeof commands.revealFile === 'function' ? commands.revealFile(path) : commands.openDirectory(path));
  }

  /**
   * Runs `work` for one photo path behind the earlier captures of that path, inside a native
   * write session when the facade has them.
   */
  withCapture<T>(photoPath: string, work: CaptureWork<T>): Promise<T> {
    return this.onPhotoChain(photoPath, (): Promise<T> => {
      const commands = this.deps.commands;
      if (!commands.withPhotoWrite) return work(commands, this.repository);
      return commands.withPhotoWrite<T>((session) => work(session, this.repository_over(session)));
    });
  }

  /** Runs `work` behind the earlier work of that photo path, without a write session. */
  private onPhotoChain<T>(photoPath: string, work: () => Promise<T>): Promise<T> {
    const captures = this.shared.captures;
    const previous = captures.get(photoPath) ?? Promise.resolve();
    const run = previous.catch(() => undefined).then(work);
    const tail = run.catch(() => undefined);
    captures.set(photoPath, tail);
    void tail.then(() => {
      if (captures.get(photoPath) === tail) captures.delete(photoPath);
    });
    return run;
  }

  /** A free photo path in the folder for a capture at that time (see PhotoNameRegistry). */
  async takePhotoPath(folder: string, capturedAt: number, mimeType: string): Promise<{ path: string; suffix: number }> {
    const taken = await this.shared.names.take(folder, capturedAt, mimeType,
      async (photoPath) => (await this.sidecar_exists(sidecar_path_of(photoPath))) || this.photo_exists(photoPath));
    return { path: taken.path, suffix: taken.suffix };
  }

  private async sidecar_exists(sidecarPath: string): Promise<boolean> {
    try {
      return (await this.deps.commands.readReceiptMetadata(sidecarPath)) !== null;
    } catch (error) {
      // an oversized or undecodable sidecar is still a sidecar: the name is taken
      const code = error_code_of(error);
      if (code === 'METADATA_CORRUPT' || code === 'STORAGE_UNAVAILABLE') return true;
      throw error;
    }
  }

  // A photo left by an earlier run or put there by the user holds its name as well; there is no
  // cheaper probe than the read, and it runs only for a name whose sidecar is missing.
  private async photo_exists(photoPath: string): Promise<boolean> {
    try {
      await this.deps.commands.readPhotoBytes(photoPath);
      return true;
    } catch (error) {
      const code = error_code_of(error);
      if (code === 'FILE_NOT_FOUND') return false;
      // a photo too large or unreadable for the preview is still a photo
      if (code === 'INVALID_ARGUMENT' || code === 'STORAGE_UNAVAILABLE') return true;
      throw error;
    }
  }

  /** A plain photo, without receipt data. A new name never replaces an earlier photo. */
  async save(photo: PlainPhoto): Promise<PhotoSaveResult> {
    return with_fallback(FallbackMessages.plainPhoto, async () => {
      const capturedAt = capture_time_ms(photo.capturedAt);
      const folder = await this.resolveDirectory();
      const { path } = await this.takePhotoPath(folder, capturedAt, photo.mimeType);
      return this.withCapture(path, async (commands) =>
        photo_save_result(path, await commands.savePhoto(path, photo.bytes, false)));
    });
  }

  /** A new receipt under a free name of its capture time. */
  async saveReceipt(cropped: StoredImage, capturedAt: number, geometry: Geometry, options: SaveReceiptOptions = {}):
  Promise<PersistedReceipt> {
    return with_fallback(FallbackMessages.receiptFiles, async () => {
      const at = capture_time_ms(capturedAt);
      const folder = await (options.folder ?? this.resolveDirectory());
      const { path, suffix } = await this.takePhotoPath(folder, at, cropped.mimeType);
      const keepOriginal = (options.retainOriginal === true || options.retainOriginalCapture === true) && !!options.original;
      const original = keepOriginal && options.original
        ? { image: options.original, path: join_photo_path(folder, original_file_name(at, options.original.mimeType, suffix)) }
        : null;
      const source = options.sourceImage ?? options.original;
      return this.persist({
        kind: 'new', photoPath: path, cropped, original, capturedAt: at, geometry, options,
        sourceDimensions: source ? { width: source.width, height: source.height } : null,
      });
    });
  }

  /** A new photo into a listed receipt's own paths (a re-cut): the one place a photo is replaced. */
  async overwriteReceipt(target: OverwriteTarget, cropped: StoredImage, geometry: Geometry, options: SaveReceiptOptions = {}):
  Promise<PersistedReceipt> {
    return with_fallback(FallbackMessages.receiptFiles, () => this.persist({
      kind: 'overwrite', photoPath: target.absolutePath, cropped, original: null, capturedAt: target.capturedAt, geometry,
      options: { ...options, batchName: target.batchName ?? options.batchName ?? null },
      sourceDimensions: 'stored',
    }));
  }

  persist(request: PersistRequest): Promise<PersistedReceipt> {
    return this.withCapture(request.photoPath, (commands, repository) =>
      persist_receipt(request, { commands, repository, ids: this.deps.ids }));
  }

  /** Finishes an "incomplete" receipt with a new full-frame capture, into its own paths. */
  async repairIncompleteReceipt(
    target: RepairTarget, image: StoredImage, capturedAt: number, geometry: Geometry, options: SaveReceiptOptions,
    isCurrent: () => boolean,
  ): Promise<PersistedReceipt> {
    return with_fallback(FallbackMessages.receiptFiles, async () => {
      const checked = check_repair_target(target);
      if (!checked.ok) throw checked.error;
      const { photoPath, folder, mimeType } = checked.value;
      if (!is_full_frame_repair_image(image, mimeType, capturedAt, geometry)) {
        throw make_app_error('INVALID_ARGUMENT', '修復必須使用完整的新拍攝影像及相符的影像格式');
      }
      const saveFolder = normalize_folder(await this.resolveDirectory());
      const checkCurrent = () => {
        if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', '收據修復操作已停止');
        const setting = this.deps.getSaveDirectory();
        if (typeof setting !== 'string' || normalize_folder(setting) !== saveFolder) {
          throw make_app_error('STORAGE_ABORTED', '儲存資料夾已變更，請重新選擇要修復的收據');
        }
      };
      checkCurrent();
      if (folder !== saveFolder) {
        throw make_app_error(is_path_in_folder(folder, saveFolder) ? 'INVALID_ARGUMENT' : 'STORAGE_ABORTED', '此收據不在目前儲存資料夾內');
      }
      return this.persist({
        kind: 'repair', photoPath, cropped: image, original: null, capturedAt, geometry,
        options: { ...options, original: undefined, retainOriginal: false, retainOriginalCapture: false },
        sourceDimensions: { width: image.width, height: image.height }, repairTarget: target, checkCurrent,
      });
    });
  }

  updateReceiptOcr(sidecarPath: string, update: OcrUpdate): Promise<OcrUpdateResult> {
    return with_fallback(FallbackMessages.receiptFiles, () => update_receipt_ocr(this.repository, sidecarPath, update));
  }

  prepareUploadRecord<R extends UploadCandidate>(record: R): Promise<R & { work: ReceiptWorkRecord }> {
    return with_fallback(FallbackMessages.receiptFiles, () => this.withCapture(record.absolutePath,
      (commands, repository) => prepare_upload_record(commands, repository, record)));
  }

  /**
   * Commits the receipt without the processing copies nothing needs any more, behind the other
   * work of that photo; `beforeCommit` learns their paths first. Answers the freed paths.
   */
  freeUnneededSnapshots(photoPath: string, beforeCommit: (paths: readonly string[]) => void): Promise<string[]> {
    return with_fallback(FallbackMessages.receiptFiles, () => this.onPhotoChain(photoPath, () =>
      free_unneeded_snapshots(this.repository, sidecar_path_of(photoPath), beforeCommit)));
  }

  settleRetiredUploadOutcome(sidecarPath: string, token: WorkToken, outcome: 'uploaded' | 'failed'): Promise<ReceiptSidecar> {
    return with_fallback(FallbackMessages.receiptFiles, () =>
      settle_retired_upload(this.repository, sidecarPath, token, outcome, this.deps.clock.now()));
  }

  markHeldDuplicate(sidecarPath: string, token: WorkToken): Promise<ReceiptSidecar | null> {
    return with_fallback(FallbackMessages.receiptFiles, () => mark_held_duplicate(this.repository, sidecarPath, token));
  }

  /** Gives a sidecar that predates work records its work record, in the photo's write session. */
  migrateLegacyReceipt(sidecarPath: string, builder: LegacyWorkBuilder, isCurrent: () => boolean): Promise<MigrationOutcome> {
    const checkCurrent = () => {
      if (!isCurrent()) throw make_app_error('STORAGE_ABORTED', RECOVERY_STOPPED_MESSAGE);
    };
    return this.withCapture(photo_path_of_sidecar(sidecarPath), (commands, repository) =>
      migrate_legacy_receipt(commands, repository, sidecarPath, builder, checkCurrent));
  }

  transitionReceiptUpload(sidecarPath: string, token: WorkToken, event: UploadEvent): Promise<ReceiptSidecar> {
    return with_fallback(FallbackMessages.receiptFiles, () => transition_receipt_upload(this.repository, sidecarPath, token, event));
  }

  async *receiptMetadataPages(folder: string, isCurrent: () => boolean): MetadataScan {
    try {
      return yield* this.scans.pages(folder, isCurrent, (scanned, current) =>
        scan_receipt_metadata(this.deps.commands, scanned, current));
    } catch (error) {
      throw to_app_error(error, FallbackMessages.scan);
    }
  }

  /**
   * Lets the readers that follow share one scan of the folder until the returned release. Only
   * where the facade cannot validate a scan: the browser store's scans are cheap and vouched for.
   */
  shareScans(): () => void {
    return this.supportsReceiptMetadataGeneration() ? () => undefined : this.scans.hold();
  }

  supportsReceiptMetadataGeneration(): boolean {
    return can_validate_scans(this.deps.commands);
  }

}

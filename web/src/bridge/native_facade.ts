// One operation per native command, with the argument keys the commands define, and the
// receipt write session. Every operation goes through `invoke_command` (operation id, watch,
// AppError) except the two diagnostic ones, which must not log themselves.
import type { RuntimeLogEvent } from '../diagnostics/runtime_log_event';
import type { IdSource } from '../platform/ids';
import { is_known_error_code, make_app_error, own_data, to_app_error, type AppError } from './app_error';
import { to_byte_array } from './bytes';
import type { CommandArgs, CommandInvoker } from './invoke_command';
import { command_failure_message } from './invoke_command';

export interface ScanOptions {
  /**
   * Each sidecar without its recognised text (`ocr`, `ocrText`): most of a recognised receipt's
   * sidecar, which no reader of a scan uses (a write reads its sidecar again). A facade that
   * cannot leave it out hands on the whole text.
   */
  withoutRecognisedText?: boolean;
}

export interface WorkToken { receiptId: string; contentRevision: number }
export interface CommitResult { status: string }
export interface RealtimeUploadParameters { autoRecognition: 'realtime'; acceptedPriceVersion: string }

export interface NativeOperations {
  runtimeLog(events: RuntimeLogEvent[]): Promise<void>;
  runtimeHeartbeat(visible: boolean): Promise<unknown>;
  openLogWindow(): Promise<void>;
  getRuntimeCapabilities(): Promise<unknown>;
  getAppUpdateInfo(): Promise<unknown>;
  prepareAppUpdateInstall(): Promise<void>;
  getDefaultPictureDirectory(): Promise<string>;
  chooseSaveDirectory(): Promise<string | null>;
  ensureDirectory(path: string): Promise<void>;
  openDirectory(path: string): Promise<void>;
  revealFile(path: string): Promise<void>;
  openExternalUrl(url: string): Promise<void>;
  loadSettings(): Promise<string | null>;
  saveSettings(json: string): Promise<void>;
  setUploadCredential(secret: string): Promise<void>;
  deleteUploadCredential(): Promise<void>;
  hasUploadCredential(): Promise<boolean>;
  readReceiptMetadata(path: string): Promise<string | null>;
  commitReceiptMetadata(path: string, expectedVersion: number | null, json: string): Promise<CommitResult>;
  beginReceiptMetadataScan(directory: string, options?: ScanOptions): Promise<unknown>;
  readReceiptMetadataPage(scanId: string, cursor: string): Promise<unknown>;
  closeReceiptMetadataScan(scanId: string): Promise<void>;
  loadReceiptMetadata(directory: string): Promise<unknown>;
  deleteInvalidReceipt(path: string): Promise<void>;
  savePhoto(path: string, bytes: Uint8Array, overwrite: boolean): Promise<unknown>;
  readPhotoBytes(path: string): Promise<Uint8Array>;
  createPhotoSnapshot(sourcePath: string, token: WorkToken): Promise<string>;
  releasePhotoSnapshot(snapshotPath: string): Promise<void>;
  cleanOldPhotos(directory: string, days: number, dryRun: boolean): Promise<unknown>;
  listTestVideos(): Promise<unknown>;
  ocrRecognize(provider: string, path: string, requestId: string, token: WorkToken): Promise<unknown>;
  cancelOcr(requestId: string): Promise<void>;
  cancelAllOcr(): Promise<void>;
  probeOcrProvider(provider: string, requestId: string): Promise<unknown>;
  getSupportedOcrProviders(): Promise<string[]>;
  getRecognitionOptions(baseUrl: string): Promise<unknown>;
  uploadInvoicePhoto(baseUrl: string, batchNo: string, filePath: string, devLogPrefix: string,
    realtime?: RealtimeUploadParameters): Promise<unknown>;
  testUploadBaseUrl(baseUrl: string): Promise<unknown>;
  listRemoteBatches(baseUrl: string, createdAfter: string | null, devLogPrefix: string): Promise<unknown>;
  listRemoteBatchDocuments(baseUrl: string, batchNo: string, devLogPrefix: string): Promise<unknown>;
  fetchMe(baseUrl: string, devLogPrefix: string): Promise<unknown>;
  devLog(line: string): Promise<void>;
  getNativeLifetimeMetrics(): Promise<unknown>;
  getNativeSnapshotReclamationReport(): Promise<unknown>;
}

export type PhotoWriteSession = NativeOperations;

export interface NativeFacade extends NativeOperations {
  withPhotoWrite<T>(work: (session: PhotoWriteSession) => Promise<T>): Promise<T>;
}

export type WriteIdRequest =
  | { ok: true; writeId: string }
  | { ok: false; error: AppError; ambiguous: boolean };

export const SESSION_ENDED_MESSAGE = '此儲存作業已結束，請重新操作';

// A back-end error record {code, message}: final, never retried, whatever its code.
function is_error_record(value: unknown): boolean {
  return typeof own_data(value, 'code') === 'string' && typeof own_data(value, 'message') === 'string';
}

export async function request_write_id(invoker: CommandInvoker, operationId: string): Promise<WriteIdRequest> {
  const fallback = command_failure_message('begin_receipt_write');
  try {
    const writeId = await invoker.invoke_watched('begin_receipt_write', { operationId });
    if (typeof writeId === 'string' && writeId !== '') return { ok: true, writeId };
    return { ok: false, error: make_app_error('UNKNOWN', fallback), ambiguous: true };
  } catch (error) {
    if (is_error_record(error)) {
      const code = own_data(error, 'code');
      return {
        ok: false,
        error: is_known_error_code(code) ? to_app_error(error) : make_app_error('UNKNOWN', fallback),
        ambiguous: false,
      };
    }
    return { ok: false, error: to_app_error(error, fallback), ambiguous: true };
  }
}

const nothing = (): void => undefined;

export function create_native_facade(invoker: CommandInvoker, ids: IdSource): NativeFacade {
  const call = (command: string, args: CommandArgs = {}) => invoker.invoke_command(command, args);
  const ops = (extra: CommandArgs): NativeOperations => ({
    runtimeLog: async (events) => {
      await invoker.invoke_unwatched('runtime_log', { events });
    },
    runtimeHeartbeat: (visible) => invoker.invoke_unwatched('runtime_heartbeat', { visible }),
    openLogWindow: () => call('open_log_window').then(nothing),
    getRuntimeCapabilities: () => call('get_runtime_capabilities'),
    getAppUpdateInfo: () => call('get_app_update_info'),
    prepareAppUpdateInstall: () => call('prepare_app_update_install').then(nothing),
    getDefaultPictureDirectory: () => call('get_default_picture_directory') as Promise<string>,
    chooseSaveDirectory: () => call('choose_save_directory') as Promise<string | null>,
    ensureDirectory: (path) => call('ensure_directory', { path, ...extra }).then(nothing),
    openDirectory: (path) => call('open_directory', { path }).then(nothing),
    revealFile: (path) => call('reveal_file', { path }).then(nothing),
    openExternalUrl: (url) => call('open_external_url', { url }).then(nothing),
    loadSettings: () => call('load_settings') as Promise<string | null>,
    saveSettings: (json) => call('save_settings', { json }).then(nothing),
    setUploadCredential: (secret) => call('set_upload_credential', { secret }).then(nothing),
    deleteUploadCredential: () => call('delete_upload_credential').then(nothing),
    hasUploadCredential: () => call('has_upload_credential') as Promise<boolean>,
    readReceiptMetadata: (path) => call('read_receipt_metadata', { path }) as Promise<string | null>,
    commitReceiptMetadata: (path, expectedVersion, json) =>
      call('commit_receipt_metadata', { path, expectedVersion, json, ...extra }) as Promise<CommitResult>,
    beginReceiptMetadataScan: (directory, options) =>
      call('begin_receipt_metadata_scan', options?.withoutRecognisedText ? { directory, withoutRecognisedText: true } : { directory }),
    readReceiptMetadataPage: (scanId, cursor) => call('read_receipt_metadata_page', { scanId, cursor }),
    closeReceiptMetadataScan: (scanId) => call('close_receipt_metadata_scan', { scanId }).then(nothing),
    loadReceiptMetadata: (directory) => call('load_receipt_metadata', { directory }),
    deleteInvalidReceipt: (path) => call('delete_invalid_receipt', { path }).then(nothing),
    savePhoto: (path, bytes, overwrite) => call('save_photo', { path, bytes, overwrite, ...extra }),
    readPhotoBytes: async (path) => to_byte_array(await call('read_photo_bytes', { path }), 'read_photo_bytes'),
    createPhotoSnapshot: (sourcePath, token) =>
      call('create_photo_snapshot', { sourcePath, token, ...extra }) as Promise<string>,
    releasePhotoSnapshot: (snapshotPath) =>
      call('release_photo_snapshot', { snapshotPath, ...extra }).then(nothing),
    cleanOldPhotos: (directory, days, dryRun) => call('clean_old_photos', { directory, days, dryRun }),
    listTestVideos: () => call('list_test_videos'),
    ocrRecognize: (provider, path, requestId, token) => call('ocr_recognize', { provider, path, requestId, token }),
    cancelOcr: (requestId) => call('cancel_ocr', { requestId }).then(nothing),
    cancelAllOcr: () => call('cancel_all_ocr').then(nothing),
    probeOcrProvider: (provider, requestId) => call('probe_ocr_provider', { provider, requestId }),
    getSupportedOcrProviders: () => call('get_supported_ocr_providers') as Promise<string[]>,
    getRecognitionOptions: (baseUrl) => call('get_recognition_options', { baseUrl }),
    uploadInvoicePhoto: (baseUrl, batchNo, filePath, devLogPrefix, realtime) =>
      call('upload_invoice_photo', {
        baseUrl, batchNo, filePath, devLogPrefix,
        ...(realtime ? { autoRecognition: realtime.autoRecognition, acceptedPriceVersion: realtime.acceptedPriceVersion } : {}),
      }),
    testUploadBaseUrl: (baseUrl) => call('test_upload_base_url', { baseUrl }),
    listRemoteBatches: (baseUrl, createdAfter, devLogPrefix) =>
      call('list_remote_batches', { baseUrl, createdAfter, devLogPrefix }),
    listRemoteBatchDocuments: (baseUrl, batchNo, devLogPrefix) =>
      call('list_remote_batch_documents', { baseUrl, batchNo, devLogPrefix }),
    fetchMe: (baseUrl, devLogPrefix) => call('fetch_me', { baseUrl, devLogPrefix }),
    devLog: (line) => call('dev_log', { line }).then(nothing),
    getNativeLifetimeMetrics: () => call('get_native_lifetime_metrics'),
    getNativeSnapshotReclamationReport: () => call('get_native_snapshot_reclamation_report'),
  });

  const plain = ops({});

  async function withPhotoWrite<T>(work: (session: PhotoWriteSession) => Promise<T>): Promise<T> {
    const operationId = ids.randomUuid();
    let request = await request_write_id(invoker, operationId);
    if (!request.ok && request.ambiguous) request = await request_write_id(invoker, operationId);
    if (!request.ok) throw request.error;
    const writeId = request.writeId;
    let ended = false;
    const scoped = ops({ writeId });
    const guard = <A extends unknown[], R>(operation: (...args: A) => Promise<R>) =>
      (...args: A): Promise<R> =>
        ended ? Promise.reject(make_app_error('STORAGE_OWNER_CHANGED', SESSION_ENDED_MESSAGE)) : operation(...args);
    const session: PhotoWriteSession = {
      ...plain,
      ensureDirectory: guard(scoped.ensureDirectory),
      savePhoto: guard(scoped.savePhoto),
      createPhotoSnapshot: guard(scoped.createPhotoSnapshot),
      releasePhotoSnapshot: guard(scoped.releasePhotoSnapshot),
      commitReceiptMetadata: guard(scoped.commitReceiptMetadata),
    };
    let result: T;
    try {
      result = await work(session);
    } catch (error) {
      ended = true;
      await call('end_receipt_write', { writeId }).catch(nothing);
      throw error;
    }
    ended = true;
    await call('end_receipt_write', { writeId });
    return result;
  }

  return { ...plain, withPhotoWrite };
}

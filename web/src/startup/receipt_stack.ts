// The receipt side of the application: photo storage over the save folder, the recent list,
// the duplicate check, the upload function and queue, the cropper, the OCR queue and the
// processing pipeline that joins them. Each writes its log records and shows its failures here,
// so the components themselves stay free of the page.
import { make_app_error, to_app_error } from '../bridge/app_error';
import type { NativeFacade } from '../bridge/native_facade';
import { ReceiptCropper } from '../crop/receipt_cropper';
import { SerialReceiptCropper } from '../crop/serial_receipt_cropper';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import { realtime_request_options } from '../intents/realtime_intents';
import { record_ocr_result_events } from '../invoice/ocr_result_events';
import { OcrClient, native_ocr_provider } from '../ocr/ocr_client';
import { OcrQueue } from '../ocr/ocr_queue';
import { classified_handoff } from '../pipeline/classified_handoff';
import { DuplicateChecker } from '../pipeline/duplicate_checker';
import { ProcessingPipeline } from '../pipeline/processing_pipeline';
import type { OcrBacklogCounts, OcrObservation, ReceiptCropperPort } from '../pipeline/pipeline_types';
import type { PagePlatform } from '../platform/page_platform';
import { is_path_in_folder } from '../receipts/photo_names';
import { scanned_sidecar_bytes } from '../receipts/metadata_scan';
import { PhotoStorage } from '../receipts/photo_storage';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import { RecentPhotosCache } from '../receipts/recent_photos_cache';
import { SnapshotReleaseLedger } from '../receipts/snapshot_release_ledger';
import { SnapshotReleaser } from '../receipts/snapshot_releaser';
import { StorageUploadRecordReader, type UploadRecord } from '../upload/upload_record_reader';
import { low_points_warning, native_upload_port, unavailable_upload_port, type UploadPort } from '../upload/upload_port';
import { UPLOAD_STATE_SAVE_FAILED, UploadQueue, type UploadAction } from '../upload/upload_queue';
import type { UploadFailureOutcome } from '../upload/upload_state_machine';
import { effective_upload_settings, type AppCore } from './app_core';
import { folder_capacity_warning, FolderCapacityWatch, FOLDER_CAPACITY_NOTICE_KEY } from './folder_capacity';
import { RecentListKeeper } from './recent_list';

export const APP_STOPPED_MESSAGE = '應用程式已停止';
export const PROCESSING_FAILED_FALLBACK = '收據處理失敗';

/** A cropper that may own a worker to let go of at shutdown. */
export type AppCropper = ReceiptCropperPort & { dispose?(): Promise<void> | void };

export interface ReceiptStackDeps {
  core: AppCore;
  platform: PagePlatform;
  cropper?: AppCropper;
  isStopped(): boolean;
  /** The controller learns of each uploaded batch (built later). */
  onBatchUploaded(batchName: string): void;
  /** A provider a waiting receipt needs (provider readiness, built later). */
  onProviderNeeded(provider: string): void;
}

export interface ReceiptStack {
  photos: PhotoStorage;
  /** Counts the save folder's receipts from start-up on and warns when a session nears the limit. */
  capacity: FolderCapacityWatch;
  /** Reads the watched folder again to count what a clean-up left in it. */
  recountFolder(folder: string): Promise<void>;
  recentCache: RecentPhotosCache;
  recent: RecentListKeeper;
  uploads: UploadQueue;
  /** Frees processing copies nothing needs; held until the start-up is ready. */
  snapshots: SnapshotReleaser;
  ocrQueue: OcrQueue;
  pipeline: ProcessingPipeline;
  cropper: AppCropper;
  backlog(): OcrBacklogCounts;
}

const actionStages: Record<UploadAction, string> = {
  ignore: 'ignored', duplicate_hold: 'duplicate_held', confirm: 'confirmed', retry: 'retry_requested',
};

function upload_part(record: UploadRecord): { fileName: string; invoiceNumber?: string } {
  return record.invoiceNumber ? { fileName: record.fileName, invoiceNumber: record.invoiceNumber } : { fileName: record.fileName };
}

/** The record of a user's or the duplicate check's action on an upload. */
export function upload_action_event(action: UploadAction, record: UploadRecord): LogEventInput {
  return { event: 'upload', phase: 'success', stage: actionStages[action], upload: upload_part(record) };
}

/** The record of a failed attempt: the failure kind with the status it led to, and when the next attempt comes. */
export function upload_failure_event(record: UploadRecord, errorCode: string, outcome: UploadFailureOutcome,
  now: number): LogEventInput {
  const { attempts, nextAttemptAt, status } = record.work.upload;
  const metrics: Record<string, number> = { attempt: attempts };
  if (nextAttemptAt !== null) metrics['retryDelayMs'] = Math.max(0, nextAttemptAt - now);
  return { event: 'upload', phase: 'failure', stage: 'attempt_failed', errorCode, reason: `${outcome}_${status}`, metrics,
    upload: upload_part(record) };
}

/** The records of the recent list that carry their receipt fields (the duplicate check's candidates). */
export function listed_receipts(list: readonly unknown[]): RecentPhotoRecord[] {
  return list.filter((entry): entry is RecentPhotoRecord =>
    typeof entry === 'object' && entry !== null && typeof (entry as { absolutePath?: unknown }).absolutePath === 'string' &&
    typeof (entry as { work?: unknown }).work === 'object');
}

export function build_receipt_stack(deps: ReceiptStackDeps): ReceiptStack {
  const { core, platform } = deps;
  const { clock } = platform;
  const { facade, store, notices, settings, log } = core;
  const record = (event: LogEventInput) => log.record(event);
  const saveFolder = () => settings.setting('saveDirectory');

  const capacity = new FolderCapacityWatch((use) => {
    const warning = folder_capacity_warning(use, core.capabilities.chooseDirectory);
    if (warning) {
      notices.notifyWarning(warning.message, { dedupeKey: FOLDER_CAPACITY_NOTICE_KEY, durationMs: null,
        actions: warning.actions });
    } else {
      notices.dismissKey(FOLDER_CAPACITY_NOTICE_KEY);
    }
  });
  const photos = new PhotoStorage({
    commands: facade, tracker: core.tracker, ids: platform.ids, clock, getSaveDirectory: saveFolder,
    onSidecarCommitted: (path, bytes) => capacity.written(path, bytes),
    persistSaveDirectory: async (folder) => {
      if (deps.isStopped()) throw make_app_error('STORAGE_ABORTED', APP_STOPPED_MESSAGE);
      store.setSettings(await settings.update({ saveDirectory: folder }));
    },
  });
  const recentCache = new RecentPhotosCache(platform.storage);
  const recent = new RecentListKeeper({
    cache: recentCache, now: () => clock.now(), folder: saveFolder, isStopped: deps.isStopped,
    writeList: (list) => store.setRecentPhotos(list),
  });
  const snapshots = new SnapshotReleaser({
    storage: photos, commands: facade, clock, record,
    ledger: new SnapshotReleaseLedger(platform.storage, (count) =>
      record({ event: 'recovery', phase: 'dropped', stage: 'snapshot_release_notes', metrics: { value: count } })),
    reclamationReport: () => facade.getNativeSnapshotReclamationReport(),
  });
  // Every record the pipeline or the upload queue publishes is one that changed.
  const published = (entry: RecentPhotoRecord) => {
    recent.publish(entry);
    snapshots.consider(entry);
  };
  const checker = new DuplicateChecker({
    getSettings: () => core.effectiveSettings(),
    getCandidates: () => [
      ...listed_receipts(store.getState().recentPhotos),
      ...(recent.isStarting() ? recent.heldRecords() : []),
    ],
  });

  const nativeUploads = native_upload_port(facade, clock, {
    tracker: core.tracker, runtimeLog: record, onLowPoints: low_points_warning(notices),
  });
  const refused = unavailable_upload_port();
  const port: UploadPort = {
    upload: (...args) =>
      (core.capabilities.uploadTransport === 'native-command' ? nativeUploads : refused).upload(...args),
  };
  const uploads = new UploadQueue({
    port,
    records: new StorageUploadRecordReader(photos, saveFolder, (error) => notices.notifyError(error)),
    getSettings: () => effective_upload_settings(settings, core.capabilities),
    getRealtimeParameters: () => realtime_request_options(store.getState().realtimeUpload),
    inScope: (entry) => {
      const folder = saveFolder();
      return folder !== null && is_path_in_folder(entry.absolutePath, folder);
    },
    clock,
    onAction: (action, entry) => record(upload_action_event(action, entry)),
    onFailure: (entry, errorCode, outcome) => record(upload_failure_event(entry, errorCode, outcome, clock.now())),
    onError: (error) => notices.notifyError(to_app_error(error, UPLOAD_STATE_SAVE_FAILED)),
    onRecordChange: (entry) => published(entry),
    onUploadSuccess: (entry) => {
      const batch = entry.batchName ?? entry.work.upload.requestContext?.batchNo;
      if (batch) deps.onBatchUploaded(batch);
    },
  });

  const cropper: AppCropper = deps.cropper ?? (() => {
    const serial = new SerialReceiptCropper({
      clock, createBitmap: platform.decodeImage, createCanvas: platform.createCanvas, useWorker: true,
      createWorker: platform.createCropWorker,
      onWorkerDiagnostic: (diagnostic) => record({ event: 'crop_worker', phase: 'info', stage: diagnostic }),
    });
    const receiptCropper = new ReceiptCropper(serial, { enforceRectangularCrop: true });
    return { crop: (frame, geometry, mimeType) => receiptCropper.crop(frame, geometry, mimeType), dispose: () => serial.dispose() };
  })();

  const ocrQueue = new OcrQueue({
    onError: (error: unknown) => notices.notifyError(to_app_error(error, PROCESSING_FAILED_FALLBACK)),
  });
  let backlog: OcrBacklogCounts = { pending: 0, running: 0, failed: 0 };
  let alertCount = 0;
  const observeOcr = (): OcrObservation => {
    const operation = core.tracker.start('ocr');
    const operationId = operation.operationId;
    const started = clock.monotonic();
    record({ event: 'ocr', phase: 'start', operationId });
    return {
      done(document, result) {
        operation.finish('success');
        record_ocr_result_events(log, operationId, document, result, clock.monotonic() - started);
      },
      fail(code) {
        operation.finish('failure', { errorCode: code });
        record({ event: 'ocr', phase: 'failure', operationId, durationMs: clock.monotonic() - started, errorCode: code,
          ...(code === 'METADATA_CONFLICT' ? { reason: 'stale_result' } : {}) });
      },
    };
  };
  const pipeline = new ProcessingPipeline({
    photos, cropper, queue: ocrQueue,
    getSettings: () => core.effectiveSettings(),
    recognize: (snapshotPath, provider, token) =>
      new OcrClient(native_ocr_provider(facade, () => provider), clock, platform.ids).recognize(snapshotPath, token),
    observeOcr,
    onProviderNeeded: (provider) => deps.onProviderNeeded(provider),
    publish: (entry) => published(entry),
    onClassified: classified_handoff({
      getSaveDirectory: saveFolder, checker, uploads, store, nextCount: () => ++alertCount, clock,
    }),
    onStatus: (counts) => {
      backlog = { ...counts };
      if (!recent.isStarting() && !deps.isStopped()) store.setOcrBacklog(backlog);
    },
    onError: (error) => notices.notifyError(to_app_error(error, PROCESSING_FAILED_FALLBACK)),
    yieldToEventLoop: platform.yieldToEventLoop,
  });

  // A clean-up removes sidecars the page never sees go: what is left is read and counted anew.
  const recountFolder = async (folder: string): Promise<void> => {
    if (capacity.watchedFolder() !== folder) return;
    const sizes = new Map<string, number>();
    try {
      for await (const page of photos.receiptMetadataPages(folder, () => !deps.isStopped())) {
        for (const entry of page) sizes.set(entry.path, scanned_sidecar_bytes(entry));
      }
    } catch {
      return; // the count stays as it was until the next reading
    }
    capacity.recount(folder, sizes);
  };
  return {
    photos, capacity, recountFolder, recentCache, recent, uploads, snapshots, ocrQueue, pipeline, cropper,
    backlog: () => ({ ...backlog }),
  };
}

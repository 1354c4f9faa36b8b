// The command facade of the browser-only mode: the storage operations of the native facade under
// the same names, served from IndexedDB and local storage. Operations the browser cannot serve
// (recognition, upload, the desktop's windows) are absent, and components test for them before
// use. Photo saves, snapshots and commits run one at a time on one chain of photo writes.
import { make_app_error } from '../bridge/app_error';
import { SESSION_ENDED_MESSAGE, type NativeOperations } from '../bridge/native_facade';
import type { WebLocks } from '../platform/browser_storage';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import type { StorageArea } from '../platform/local_storage';
import { BrowserDatabase, DATABASE_NAME, type IndexedDbPlatform } from './browser_database';
import { browser_storage_error, BrowserMessages } from './browser_errors';
import { BrowserScanSessions } from './browser_scan_sessions';
import { BrowserSettings } from './browser_settings';
import { BrowserStore } from './browser_store';
import { BROWSER_PHOTO_FOLDER } from './snapshot_path';

export const BROWSER_CAPABILITIES = Object.freeze({
  protocolVersion: 1, kind: 'browser', chooseDirectory: false, revealFile: false, ocrProviders: 'none',
  uploadTransport: 'none', receiptMetadataPaging: 'snapshot-v1',
});

export const LEGACY_DATABASE_NAME = 'morrow-lux';

type Served =
  | 'getRuntimeCapabilities' | 'getDefaultPictureDirectory' | 'chooseSaveDirectory' | 'ensureDirectory' | 'openDirectory'
  | 'loadSettings' | 'saveSettings' | 'setUploadCredential' | 'deleteUploadCredential' | 'hasUploadCredential'
  | 'readReceiptMetadata' | 'commitReceiptMetadata' | 'beginReceiptMetadataScan' | 'readReceiptMetadataPage'
  | 'closeReceiptMetadataScan' | 'loadReceiptMetadata' | 'savePhoto' | 'readPhotoBytes' | 'createPhotoSnapshot'
  | 'releasePhotoSnapshot' | 'getSupportedOcrProviders' | 'getNativeLifetimeMetrics'
  | 'getNativeSnapshotReclamationReport';

export type BrowserOperations = Pick<NativeOperations, Served> & {
  /** Whether the sidecars are still those the scan saw. */
  validateReceiptMetadataScan(scanId: string): Promise<boolean>;
};

export interface BrowserCommandFacade extends BrowserOperations {
  withPhotoWrite<T>(work: (session: BrowserOperations) => Promise<T>): Promise<T>;
  /** Ends writing from this tab (the lease goes inactive) and closes the database. */
  close(): Promise<void>;
  /** Writing from this tab again, after `close`, when the page is shown again from the back/forward cache. */
  reopen(): Promise<void>;
}

export interface BrowserNativeDeps {
  indexedDb: IndexedDbPlatform;
  locks: WebLocks | null;
  localStorage: StorageArea | null;
  clock: Clock;
  ids: IdSource;
  databaseName?: string;
  /** The former database to copy before first use; null skips the copy. */
  legacyDatabaseName?: string | null;
}

/** Every failure leaves as an AppError. */
function mapped<A extends unknown[], R>(operation: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
  return async (...args) => {
    try {
      return await operation(...args);
    } catch (error) {
      throw browser_storage_error(error);
    }
  };
}

const refused = (code: 'CREDENTIAL_UNAVAILABLE' | 'RUNTIME_UNAVAILABLE', message: string) => () =>
  Promise.reject(make_app_error(code, message));

export interface BrowserBackend {
  store: BrowserStore;
  scans: BrowserScanSessions;
  settings: BrowserSettings;
}

/** The store, scans and settings of one tab over one database. */
export function make_browser_backend(deps: BrowserNativeDeps): BrowserBackend {
  const database = new BrowserDatabase(deps.indexedDb, deps.clock, deps.databaseName ?? DATABASE_NAME);
  return {
    store: new BrowserStore({
      database, clock: deps.clock, ids: deps.ids, locks: deps.locks,
      legacyDatabaseName: deps.legacyDatabaseName === undefined ? LEGACY_DATABASE_NAME : deps.legacyDatabaseName,
    }),
    scans: new BrowserScanSessions({ database, clock: deps.clock, ids: deps.ids }),
    settings: new BrowserSettings(deps.localStorage),
  };
}

/** The facade start-up uses when the page has no native bridge. */
export function create_browser_native(deps: BrowserNativeDeps, backend = make_browser_backend(deps)): BrowserCommandFacade {
  const { store, scans, settings } = backend;

  let chain: Promise<unknown> = Promise.resolve();
  const serial = <T>(work: () => Promise<T>): Promise<T> => {
    const run = chain.catch(() => undefined).then(work);
    chain = run.catch(() => undefined);
    return run;
  };

  const writes = {
    ensureDirectory: mapped(async (_path: string) => store.claimWriter()),
    savePhoto: mapped((path: string, bytes: Uint8Array, overwrite: boolean) => store.savePhoto(path, bytes, overwrite)),
    createPhotoSnapshot: mapped((sourcePath: string, token: Parameters<NativeOperations['createPhotoSnapshot']>[1]) =>
      store.createPhotoSnapshot(sourcePath, token)),
    releasePhotoSnapshot: mapped((snapshotPath: string) => store.releasePhotoSnapshot(snapshotPath)),
    commitReceiptMetadata: mapped((path: string, expectedVersion: number | null, json: string) =>
      store.commitReceiptMetadata(path, expectedVersion, json)),
  };

  const plain: BrowserOperations = {
    getRuntimeCapabilities: async () => ({ ...BROWSER_CAPABILITIES }),
    getDefaultPictureDirectory: async () => BROWSER_PHOTO_FOLDER,
    chooseSaveDirectory: async () => null,
    ensureDirectory: (path) => serial(() => writes.ensureDirectory(path)),
    openDirectory: async () => undefined,
    loadSettings: mapped(() => settings.load()),
    saveSettings: mapped((json: string) => settings.save(json)),
    setUploadCredential: refused('CREDENTIAL_UNAVAILABLE', BrowserMessages.noCredentials),
    deleteUploadCredential: mapped(() => settings.removeStoredKeys()),
    hasUploadCredential: async () => false,
    readReceiptMetadata: mapped((path: string) => store.readReceiptMetadata(path)),
    commitReceiptMetadata: (path, expectedVersion, json) =>
      serial(() => writes.commitReceiptMetadata(path, expectedVersion, json)),
    beginReceiptMetadataScan: mapped((directory: string) => scans.begin(directory)),
    readReceiptMetadataPage: mapped(async (scanId: string, cursor: string) => scans.read(scanId, cursor)),
    closeReceiptMetadataScan: async (scanId) => scans.close(scanId),
    validateReceiptMetadataScan: mapped((scanId: string) => scans.validate(scanId)),
    loadReceiptMetadata: mapped((directory: string) => scans.load(directory)),
    savePhoto: (path, bytes, overwrite) => serial(() => writes.savePhoto(path, bytes, overwrite)),
    readPhotoBytes: mapped((path: string) => store.readPhotoBytes(path)),
    createPhotoSnapshot: (sourcePath, token) => serial(() => writes.createPhotoSnapshot(sourcePath, token)),
    releasePhotoSnapshot: (snapshotPath) => serial(() => writes.releasePhotoSnapshot(snapshotPath)),
    getSupportedOcrProviders: async () => ['none'],
    getNativeLifetimeMetrics: refused('RUNTIME_UNAVAILABLE', BrowserMessages.noLifetimeMetrics),
    getNativeSnapshotReclamationReport: refused('RUNTIME_UNAVAILABLE', BrowserMessages.noReclamationReport),
  };

  async function withPhotoWrite<T>(work: (session: BrowserOperations) => Promise<T>): Promise<T> {
    return serial(async () => {
      await writes.ensureDirectory(BROWSER_PHOTO_FOLDER);
      let ended = false;
      const guard = <A extends unknown[], R>(operation: (...args: A) => Promise<R>) =>
        (...args: A): Promise<R> =>
          ended ? Promise.reject(make_app_error('STORAGE_OWNER_CHANGED', SESSION_ENDED_MESSAGE)) : operation(...args);
      const direct: BrowserOperations = {
        ...plain,
        // Already on the chain: the writes go straight to the store.
        ...writes,
        releasePhotoSnapshot: () => Promise.reject(make_app_error('SNAPSHOT_IN_USE', BrowserMessages.captureOpen)),
      };
      const session = Object.fromEntries(Object.entries(direct).map(([name, operation]) =>
        [name, guard(operation as (...args: unknown[]) => Promise<unknown>)])) as unknown as BrowserOperations;
      try {
        return await work(session);
      } finally {
        ended = true;
      }
    });
  }

  return {
    ...plain,
    withPhotoWrite,
    close: mapped(() => store.close()),
    reopen: mapped(() => store.reopen()),
  };
}

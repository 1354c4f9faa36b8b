// Photos, processing snapshots and sidecars in the browser-only database, with the rules of the
// native commands they stand in for: sidecar versions and conflicts, no overwrite without
// leave, snapshots bound to one receipt revision and removed only after a complete audit. Every
// write runs in one transaction that first checks this tab's writer lease.
import { make_app_error } from '../bridge/app_error';
import type { CommitResult } from '../bridge/native_facade';
import type { WebLocks } from '../platform/browser_storage';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import {
  is_well_formed_photo_path, is_well_formed_sidecar_path, NAME_TAKEN_MESSAGE, photo_extension, photo_mime_type,
} from '../receipts/photo_names';
import { check_commit_sidecar, parse_receipt_sidecar, sidecar_corrupt_error } from '../receipts/receipt_sidecar';
import { file_name_of } from '../receipts/recent_photo_record';
import { SnapshotReleaseTexts } from '../receipts/snapshot_release_outcome';
import { utf8_byte_length } from '../receipts/utf8_length';
import { check_work_token, type WorkToken } from '../receipts/work_record';
import { index_entry, is_generation_record, MetaKeys, Stores, type BrowserDatabase, type StoredRecord } from './browser_database';
import { BrowserMessages, storage_unavailable } from './browser_errors';
import { in_transaction, request_value } from './idb_transaction';
import { copy_legacy_records } from './legacy_copy';
import { is_snapshot_location, parse_snapshot_path, snapshot_path_for } from './snapshot_path';
import {
  add_reader_claim, remove_reader_claim, snapshot_has_readers, with_reader_claim,
} from './snapshot_readers';
import { audit_store, type StoreAuditReport } from './store_audit';
import { strict_utf8, utf8_bytes, well_formed_record } from './stored_record';
import { WriterLease } from './writer_lease';

export const SIDECAR_LIMIT_BYTES = 1024 * 1024;

export interface BrowserStoreDeps {
  database: BrowserDatabase;
  clock: Clock;
  ids: IdSource;
  locks: WebLocks | null;
  /** The former database copied before first use; none skips the copy. */
  legacyDatabaseName: string | null;
}

export interface SavedPhoto {
  absolutePath: string;
  fileName: string;
  overwritten: boolean;
}

const invalid = (message: string) => make_app_error('INVALID_ARGUMENT', message);
const sidecar_too_large = () => make_app_error('METADATA_CORRUPT', BrowserMessages.sidecarTooLarge);
// The native read's code for a missing file, which callers read as the file's absence.
const photo_missing = () => make_app_error('FILE_NOT_FOUND', BrowserMessages.photoMissing);
// The native release's answers, which the page reads alike: a reader may let go soon, a
// sidecar that names the copy owns it again.
const being_read = () => make_app_error('SNAPSHOT_IN_USE', SnapshotReleaseTexts.inUse);
const still_referenced = () => make_app_error('SNAPSHOT_IN_USE', SnapshotReleaseTexts.stillReferenced);

const store_of = (path: string) => (path.endsWith('.json') ? Stores.metadata : Stores.photos);

/** The version a commit compares with: null when absent, 0 without a work record. */
function stored_sidecar_version(value: unknown, path: string): number | null {
  if (value === undefined) return null;
  const record = well_formed_record(path, value);
  // A sidecar that cannot be read is never replaced on a guess: the native commit refuses it too.
  if (!record) throw sidecar_corrupt_error();
  if (record.bytes.byteLength > SIDECAR_LIMIT_BYTES) throw sidecar_too_large();
  const text = strict_utf8(record.bytes);
  if (text === null) throw sidecar_corrupt_error();
  const parsed = parse_receipt_sidecar(text);
  if (!parsed.ok) throw parsed.error;
  return parsed.value.work?.metadataVersion ?? 0;
}

async function bump_generation(tx: IDBTransaction): Promise<void> {
  const meta = tx.objectStore(Stores.meta);
  const record: unknown = await request_value(meta.get(MetaKeys.generation));
  if (!is_generation_record(record) || !Number.isSafeInteger(record.generation + 1)) throw storage_unavailable();
  await request_value(meta.put({ ...record, generation: record.generation + 1 }));
}

export class BrowserStore {
  private readonly lease: WriterLease;
  private readonly readerId: string;
  private migrated: Promise<void> | null = null;
  private closing: Promise<void> = Promise.resolve();
  private reopening: Promise<void> = Promise.resolve();

  constructor(private readonly deps: BrowserStoreDeps) {
    this.lease = new WriterLease(deps.ids);
    this.readerId = deps.ids.randomUuid();
  }

  /** The open database, after the former database's records were copied once. */
  open(): Promise<IDBDatabase> {
    if (!this.migrated) {
      const migrated = this.copy_legacy();
      this.migrated = migrated;
      migrated.catch(() => {
        if (this.migrated === migrated) this.migrated = null; // tried again on the next use
      });
    }
    return this.migrated.then(() => this.deps.database.open());
  }

  private async copy_legacy(): Promise<void> {
    const legacyName = this.deps.legacyDatabaseName;
    if (legacyName === null) return;
    const { database } = this.deps;
    await copy_legacy_records({
      target: await database.open(), factory: database.factory, keyRange: database.keyRange, legacyName,
      clock: this.deps.clock,
    });
  }

  /** Claims the writer lease for this tab (or checks that it still holds it). */
  claimWriter(): Promise<void> {
    return this.write([Stores.meta], async () => undefined);
  }

  async savePhoto(path: string, bytes: Uint8Array, overwrite: boolean): Promise<SavedPhoto> {
    if (is_snapshot_location(path)) throw invalid(BrowserMessages.snapshotOverwrite);
    const sidecar = path.endsWith('.json');
    if (!(sidecar ? is_well_formed_sidecar_path(path) : is_well_formed_photo_path(path))) {
      throw invalid(BrowserMessages.targetNameInvalid);
    }
    const target = store_of(path);
    return this.write([target, Stores.photoIndex], async (tx) => {
      const store = tx.objectStore(target);
      const existing = await request_value(store.get(path)) as Partial<StoredRecord> | undefined;
      if (existing !== undefined && !overwrite) throw make_app_error('PHOTO_WRITE_FAILED', NAME_TAKEN_MESSAGE);
      const capturedAt = typeof existing?.capturedAt === 'number' && Number.isFinite(existing.capturedAt) && existing.capturedAt >= 0
        ? existing.capturedAt
        : this.deps.clock.now();
      const record: StoredRecord = {
        path, bytes: bytes.slice(), mimeType: sidecar ? 'application/json' : photo_mime_type(path), capturedAt,
        ...(existing?.metadata !== undefined ? { metadata: existing.metadata } : {}),
      };
      await request_value(store.put(record));
      if (sidecar) await bump_generation(tx);
      else await request_value(tx.objectStore(Stores.photoIndex).put(index_entry(record)));
      return { absolutePath: path, fileName: file_name_of(path), overwritten: existing !== undefined };
    });
  }

  async readPhotoBytes(path: string): Promise<Uint8Array> {
    if (!is_snapshot_location(path)) return this.read_bytes(path);
    if (!parse_snapshot_path(path)) throw invalid(BrowserMessages.snapshotPath);
    const claims = (work: (tx: IDBTransaction) => Promise<void>) => async () => {
      const db = await this.open();
      await in_transaction(db, [Stores.readers], 'readwrite', work);
    };
    return with_reader_claim(
      { locks: this.deps.locks, ids: this.deps.ids, databaseName: this.deps.database.name, readerId: this.readerId },
      path,
      {
        add: (claim) => claims((tx) => add_reader_claim(tx, path, claim))(),
        remove: (claim) => claims((tx) => remove_reader_claim(tx, path, claim))(),
      },
      () => this.read_bytes(path),
    );
  }

  async readReceiptMetadata(path: string): Promise<string | null> {
    if (!path.endsWith('.json')) throw invalid(BrowserMessages.sidecarMustBeJson);
    const db = await this.open();
    const value: unknown = await in_transaction(db, [Stores.metadata], 'readonly',
      (tx) => request_value(tx.objectStore(Stores.metadata).get(path)));
    if (value === undefined) return null;
    const record = well_formed_record(path, value);
    if (!record) throw sidecar_corrupt_error();
    if (record.bytes.byteLength > SIDECAR_LIMIT_BYTES) throw sidecar_too_large();
    const text = strict_utf8(record.bytes);
    if (text === null) throw make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.sidecarEncoding);
    return text;
  }

  async commitReceiptMetadata(path: string, expectedVersion: number | null, json: string): Promise<CommitResult> {
    if (!is_well_formed_sidecar_path(path)) throw invalid(BrowserMessages.sidecarMustBeJson);
    if (typeof json === 'string' && utf8_byte_length(json) > SIDECAR_LIMIT_BYTES) throw sidecar_too_large();
    const checked = check_commit_sidecar(json, expectedVersion);
    if (!checked.ok) throw checked.error;
    return this.write([Stores.metadata], async (tx) => {
      const store = tx.objectStore(Stores.metadata);
      const stored: unknown = await request_value(store.get(path));
      if (stored_sidecar_version(stored, path) !== expectedVersion) return { status: 'conflict' };
      const capturedAt = (stored as StoredRecord | undefined)?.capturedAt ?? this.deps.clock.now();
      const record: StoredRecord = { path, bytes: utf8_bytes(json), mimeType: 'application/json', capturedAt };
      await request_value(store.put(record));
      await bump_generation(tx);
      return { status: 'committed' };
    });
  }

  async createPhotoSnapshot(photoPath: string, token: WorkToken): Promise<string> {
    const checked = check_work_token(token);
    if (!checked.ok) throw checked.error;
    if (!is_well_formed_photo_path(photoPath)) throw invalid(BrowserMessages.snapshotFormat);
    const mimeType = photo_mime_type(photoPath);
    const snapshot = snapshot_path_for(checked.value, this.deps.ids.randomUuid(), photo_extension(mimeType));
    if (parse_snapshot_path(snapshot)?.mimeType !== mimeType) throw storage_unavailable();
    return this.write([Stores.photos], async (tx) => {
      const store = tx.objectStore(Stores.photos);
      const source = well_formed_record(photoPath, await request_value(store.get(photoPath)));
      if (!source) throw photo_missing();
      const record: StoredRecord = { path: snapshot, bytes: source.bytes, mimeType, capturedAt: this.deps.clock.now() };
      await request_value(store.add(record));
      return snapshot;
    });
  }

  async releasePhotoSnapshot(snapshotPath: string): Promise<void> {
    if (!parse_snapshot_path(snapshotPath)) throw invalid(BrowserMessages.snapshotPath);
    await this.write([Stores.photos, Stores.metadata, Stores.readers], async (tx) => {
      if (await snapshot_has_readers(tx, snapshotPath)) throw being_read();
      const { report, referenced } = await audit_store(tx, this.deps.database.keyRange);
      if (!report.complete) throw make_app_error('STORAGE_UNAVAILABLE', BrowserMessages.referencesUnproven);
      if (referenced.has(snapshotPath)) throw still_referenced();
      await request_value(tx.objectStore(Stores.photos).delete(snapshotPath));
    });
  }

  /** The reference audit over the whole store, as a release would run it. */
  async auditSnapshotReferences(): Promise<StoreAuditReport> {
    const db = await this.open();
    const audit = await in_transaction(db, [Stores.photos, Stores.metadata, Stores.meta], 'readonly',
      (tx) => audit_store(tx, this.deps.database.keyRange));
    return audit.report;
  }

  /** Ends writing from this tab and closes the connection. */
  close(): Promise<void> {
    const closing = (async () => {
      try {
        await this.reopening;
        const db = await this.open();
        await in_transaction(db, [Stores.meta], 'readwrite', (tx) => this.lease.release(tx));
      } finally {
        this.deps.database.close();
      }
    })();
    this.closing = closing.catch(() => undefined);
    return closing;
  }

  /**
   * Takes writing up again once a closed page is shown anew (back/forward cache): the
   * connection reopens on first use and the next write claims the lease like a new tab's.
   */
  reopen(): Promise<void> {
    const reopening = this.closing.then(() => this.lease.reopen());
    this.reopening = reopening;
    return reopening;
  }

  private async read_bytes(path: string): Promise<Uint8Array> {
    const db = await this.open();
    const target = store_of(path);
    const value: unknown = await in_transaction(db, [target], 'readonly',
      (tx) => request_value(tx.objectStore(target).get(path)));
    const record = value === undefined ? null : well_formed_record(path, value);
    if (!record) throw photo_missing();
    return record.bytes.slice();
  }

  private async write<T>(stores: string[], work: (tx: IDBTransaction) => Promise<T>): Promise<T> {
    await this.reopening;
    const db = await this.open();
    return in_transaction(db, [...new Set([...stores, Stores.meta])], 'readwrite', async (tx) => {
      await this.lease.hold(tx);
      return work(tx);
    });
  }
}

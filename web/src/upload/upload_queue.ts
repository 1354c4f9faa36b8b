// Decides which upload event each receipt of the save folder gets and when, and uploads the
// due receipts one at a time. Every dispatched operation runs on one promise chain; the pump
// runs beside it, one at a time, so a single request is in flight while other operations move
// between its steps. Every step commits through the token-guarded repository, so a record that
// moved on meanwhile answers a conflict instead of being overwritten.
import { error_code_of, to_app_error, type AppError } from '../bridge/app_error';
import { today_batch_name } from '../invoice/batch_name';
import type { Clock, TimerHandle } from '../platform/clock';
import type { AppSettings } from '../settings/app_settings';
import { copy_record_values, same_record_values } from '../receipts/recent_photo_record';
import { attempt_may_have_arrived, type UploadDestination, type UploadRequestOptions } from '../receipts/work_record';
import { classify_upload_failure } from './upload_failure';
import type { UploadPort } from './upload_port';
import { upload_record_key as key_of, type UploadRecord, type UploadRecordReader } from './upload_record_reader';
import { apply_upload_event, type UploadEvent, type UploadFailureOutcome } from './upload_state_machine';

export const MAX_TIMER_DELAY_MS = 2_147_483_647;
export const UPLOAD_STATE_SAVE_FAILED = '上傳狀態儲存失敗';

export type UploadQueueSettings = Pick<AppSettings, 'uploadEnabled' | 'uploadCredentialConfigured' | 'uploadBaseUrl' | 'autoUploadSuspect'>;
export type UploadAction = 'duplicate_hold' | 'ignore' | 'confirm' | 'retry';

export interface UploadQueueDeps {
  port: UploadPort;
  records: UploadRecordReader;
  getSettings: () => UploadQueueSettings;
  getRealtimeParameters: () => UploadRequestOptions | null;
  inScope: (record: UploadRecord) => boolean;
  clock: Clock;
  onAction?: (action: UploadAction, record: UploadRecord) => void;
  onFailure?: (record: UploadRecord, code: string, outcome: UploadFailureOutcome) => void;
  onError?: (error: AppError) => void;
  onRecordChange?: (record: UploadRecord) => void;
  onUploadSuccess?: (record: UploadRecord) => void;
}

type Current = () => boolean;
const always: Current = () => true;

const is_logout_paused = (record: UploadRecord) =>
  record.work.upload.status === 'paused' && record.work.upload.pauseReason === 'logout';

function changes(record: UploadRecord, event: UploadEvent): boolean {
  const moved = apply_upload_event(record.work, event);
  return moved.ok && moved.value !== record.work;
}

export class UploadQueue {
  private readonly inventory = new Map<string, UploadRecord>();
  private fifo: UploadRecord[] = [];
  private readonly queued = new Set<string>();
  private readonly retryTimers = new Map<string, TimerHandle>();
  private readonly resumeAfterActive = new Set<string>();
  private readonly retiredActive = new Set<string>();
  private readonly tasks = new Set<Promise<unknown>>();
  private control: Promise<unknown> = Promise.resolve();
  private requestLane: Promise<unknown> = Promise.resolve();
  private pumping = false;
  private active: string | null = null;
  private disposed = false;
  private admissionPaused = false;
  private inventoryHeld = false;
  private refreshGeneration = 0;
  private recoveryPending = false;

  constructor(private readonly deps: UploadQueueDeps) {}

  // ---- interface

  onPhotoClassified(record: UploadRecord): Promise<void> {
    return this.dispatch(async () => {
      const prepared = await this.admit(record);
      await this.reconcile(prepared);
    });
  }

  holdDuplicate(record: UploadRecord): Promise<void> {
    return this.dispatch(async () => {
      const prepared = await this.admit(record);
      if (!changes(prepared, { type: 'duplicate_hold' })) return this.reconcile(prepared);
      this.report_action('duplicate_hold', await this.change(prepared, { type: 'duplicate_hold' }));
    });
  }

  confirmUpload(photoPath: string): Promise<void> { return this.intent(photoPath, { type: 'confirm' }); }
  retryUpload(photoPath: string): Promise<void> { return this.intent(photoPath, { type: 'retry' }); }
  retryNow(photoPath: string): Promise<void> { return this.intent(photoPath, { type: 'retry_now' }); }
  ignoreUpload(photoPath: string): Promise<void> { return this.intent(photoPath, { type: 'ignore' }); }

  /** Start-up: re-reads every record and recovers uploads that a previous run left running. */
  restore(current: Current = always): Promise<void> {
    return this.refresh(true, current);
  }

  applySettings(): Promise<void> {
    if (!this.automatic_upload()) this.clear_execution();
    return this.refresh(false, always);
  }

  pauseAdmission(): void {
    this.admissionPaused = true;
    this.refreshGeneration += 1;
    this.clear_execution();
  }

  resumeAdmission(): Promise<void> {
    this.admissionPaused = false;
    return this.refresh(false, always);
  }

  /** Pauses every open upload for a logout; answers how many records are now paused by it. */
  async pauseForLogout(): Promise<number> {
    this.pauseAdmission();
    this.resumeAfterActive.clear();
    const paused = await this.dispatch(async () => {
      let count = 0;
      for (const record of await this.deps.records.load()) {
        if (!this.deps.inScope(record)) continue;
        if (!['pending', 'retry_wait', 'uploading', 'paused'].includes(record.work.upload.status)) continue;
        if (is_logout_paused(await this.change(record, { type: 'logout_pause' }))) count += 1;
      }
      return count;
    }, true);
    return paused ?? 0;
  }

  resumeLogoutPaused(): Promise<void> {
    return this.dispatch(async () => {
      if (!this.deps.getSettings().uploadCredentialConfigured) return;
      for (const record of await this.deps.records.load()) {
        if (!this.deps.inScope(record) || !is_logout_paused(record)) continue;
        if (key_of(record) === this.active) {
          this.resumeAfterActive.add(key_of(record));
          continue;
        }
        this.schedule(await this.change(record, { type: 'confirm' }));
      }
    });
  }

  /**
   * Uploads the snapshot of a retired revision through the queue's port (its operation, log
   * records and low-points warning), never beside the queue's own request.
   */
  uploadRetired(destination: UploadDestination, snapshotPath: string, invoiceNumber: string | null): Promise<unknown> {
    const run = this.send(() => this.deps.port.upload(destination, snapshotPath, invoiceNumber));
    this.track(run);
    return run;
  }

  isBusy(): boolean {
    return this.active !== null || this.tasks.size > 0;
  }

  /** Settles once no tracked operation or upload is left. */
  async idle(): Promise<void> {
    while (this.tasks.size > 0) await Promise.allSettled([...this.tasks]);
  }

  dispose(): void {
    this.disposed = true;
    this.clear_execution();
  }

  // ---- operations

  private dispatch<T>(work: () => Promise<T>, propagate = false): Promise<T | undefined> {
    const run = this.control.then(async () => {
      if (this.disposed) return undefined;
      try {
        return await work();
      } catch (error) {
        if (propagate) throw error;
        this.report(error);
        return undefined;
      }
    });
    this.control = run.catch(() => undefined);
    this.track(run);
    return run;
  }

  /** The one lane of requests to the service: each starts after the previous one settled. */
  private send<T>(request: () => Promise<T>): Promise<T> {
    const run = this.requestLane.then(request);
    this.requestLane = run.catch(() => undefined);
    return run;
  }

  private track(work: Promise<unknown>): void {
    const tracked = work.then(() => undefined, () => undefined);
    this.tasks.add(tracked);
    void tracked.then(() => this.tasks.delete(tracked));
  }

  private report(error: unknown): void {
    if (error_code_of(error) === 'METADATA_CONFLICT') return;
    this.notify(() => this.deps.onError?.(to_app_error(error, UPLOAD_STATE_SAVE_FAILED)));
  }

  private notify(callback: () => void): void {
    try {
      callback();
    } catch {
      // a listener's failure must not stop the queue
    }
  }

  private report_action(action: UploadAction, record: UploadRecord): void {
    this.notify(() => this.deps.onAction?.(action, structuredClone(record)));
  }

  private allowed(record: UploadRecord): boolean {
    const settings = this.deps.getSettings();
    return settings.uploadCredentialConfigured && (settings.uploadEnabled || record.work.upload.manualRequested === true);
  }

  private automatic_upload(): boolean {
    const settings = this.deps.getSettings();
    return settings.uploadEnabled && settings.uploadCredentialConfigured;
  }

  private async admit(record: UploadRecord): Promise<UploadRecord> {
    const prepared = await this.deps.records.prepare(record);
    if (this.deps.inScope(prepared)) this.retiredActive.delete(key_of(prepared));
    this.remember(prepared);
    return prepared;
  }

  private remember(record: UploadRecord): void {
    const known = this.inventory.get(record.absolutePath);
    if (known) {
      if (known.work.receiptId === record.work.receiptId && known.work.metadataVersion > record.work.metadataVersion) return;
      // a record known as it is was told already (a refresh meets every receipt again)
      if (same_record_values(known, record)) return;
      if (key_of(known) !== key_of(record)) this.forget(known);
    }
    this.inventory.set(record.absolutePath, copy_record_values(record));
    if (!this.disposed) this.notify(() => this.deps.onRecordChange?.(copy_record_values(record)));
  }

  private forget(record: UploadRecord): void {
    const key = key_of(record);
    this.cancel_timer(key);
    this.fifo = this.fifo.filter((queued) => key_of(queued) !== key);
    if (key === this.active) {
      this.retiredActive.add(key);
      return;
    }
    this.queued.delete(key);
    const known = this.inventory.get(record.absolutePath);
    if (known && key_of(known) === key) this.inventory.delete(record.absolutePath);
  }

  private async change(record: UploadRecord, event: UploadEvent, current: Current = always): Promise<UploadRecord> {
    if (!current()) return record;
    const next = await this.deps.records.transition(record, event);
    if (current() && !this.retiredActive.has(key_of(next))) this.remember(next);
    return next;
  }

  private async intent(photoPath: string, event: Extract<UploadEvent, { type: 'confirm' | 'retry' | 'retry_now' | 'ignore' }>): Promise<void> {
    return this.dispatch(async () => {
      const record = (await this.deps.records.load()).find((candidate) => candidate.absolutePath === photoPath);
      if (!record || record.work.captureStatus !== 'ready') return;
      const key = key_of(record);
      if (key === this.active) {
        if (event.type === 'confirm' && is_logout_paused(record) && this.deps.getSettings().uploadCredentialConfigured) {
          this.resumeAfterActive.add(key);
        }
        return;
      }
      if (!changes(record, event)) return;
      const next = await this.change(record, event);
      this.report_action(event.type === 'retry_now' ? 'retry' : (event.type as UploadAction), next);
      this.cancel_timer(key);
      this.schedule(next);
    });
  }

  private async reconcile(record: UploadRecord, recover = false, current: Current = always, forced = false): Promise<void> {
    const live = () => !this.disposed && (forced || !this.inventoryHeld) && current() && this.deps.inScope(record);
    if (!live() || record.work.captureStatus !== 'ready' || key_of(record) === this.active) return;
    let next = record;
    if (recover && next.work.upload.status === 'uploading') next = await this.change(next, { type: 'recover' }, current);
    if (!this.allowed(next)) {
      if (['pending', 'retry_wait'].includes(next.work.upload.status)) next = await this.change(next, { type: 'pause' }, current);
      this.cancel_timer(key_of(next));
      if (next.category !== null && next.work.upload.status === 'disabled') {
        await this.change(next, { type: 'policy', category: next.category, enabled: false, autoUploadSuspect: false }, current);
      }
      return;
    }
    if (next.work.upload.status === 'paused' && next.work.upload.pauseReason !== 'logout') {
      next = await this.change(next, { type: 'resume', now: this.deps.clock.now() }, current);
    }
    if (next.category !== null) {
      const policy: UploadEvent = {
        type: 'policy', category: next.category, enabled: true, autoUploadSuspect: this.deps.getSettings().autoUploadSuspect,
      };
      if (changes(next, policy)) next = await this.change(next, policy, current);
    }
    this.schedule(next);
  }

  private refresh(recovery: boolean, current: Current): Promise<void> {
    if (recovery) this.recoveryPending = true;
    this.inventoryHeld = true;
    const generation = ++this.refreshGeneration;
    const isCurrent = () => !this.disposed && generation === this.refreshGeneration && current();
    return this.dispatch(async () => {
      const before = new Map(this.inventory);
      let loaded: UploadRecord[];
      try {
        loaded = await this.deps.records.load();
      } catch (error) {
        if (isCurrent()) throw error;
        return;
      }
      if (!isCurrent()) return;
      const loadedPaths = new Set(loaded.map((record) => record.absolutePath));
      for (const [path, record] of this.inventory) {
        if (!this.deps.inScope(record) || (!loadedPaths.has(path) && before.get(path) === record)) this.forget(record);
      }
      let complete = true;
      for (const record of loaded) {
        if (!this.deps.inScope(record)) continue;
        if (before.get(record.absolutePath) === this.inventory.get(record.absolutePath)) this.remember(record);
        const known = this.inventory.get(record.absolutePath) ?? record;
        this.retiredActive.delete(key_of(known));
        try {
          await this.reconcile(known, this.recoveryPending, isCurrent, true);
        } catch (error) {
          this.report(error);
          complete = false;
        }
      }
      if (!isCurrent() || !complete) return;
      this.recoveryPending = false;
      this.inventoryHeld = false;
      for (const record of [...this.inventory.values()]) this.schedule(record);
      this.start_pump();
    }, true).then(() => undefined);
  }

  // ---- execution: timers, FIFO and the pump

  private clear_execution(): void {
    for (const timer of this.retryTimers.values()) this.deps.clock.clearTimeout(timer);
    this.retryTimers.clear();
    this.fifo = [];
    this.queued.clear();
  }

  private cancel_timer(key: string): void {
    const timer = this.retryTimers.get(key);
    if (timer === undefined) return;
    this.deps.clock.clearTimeout(timer);
    this.retryTimers.delete(key);
  }

  private schedule(record: UploadRecord): void {
    if (this.disposed || this.admissionPaused || this.inventoryHeld) return;
    if (!this.allowed(record) || !this.deps.inScope(record)) return;
    const known = this.inventory.get(record.absolutePath);
    const key = key_of(record);
    if (!known || key_of(known) !== key || this.retiredActive.has(key) || this.queued.has(key)) return;
    const upload = known.work.upload;
    const now = this.deps.clock.now();
    if (upload.status === 'retry_wait' && upload.nextAttemptAt !== null && upload.nextAttemptAt > now) {
      this.cancel_timer(key);
      const timer = this.deps.clock.setTimeout(() => {
        if (this.retryTimers.get(key) !== timer) return;
        this.retryTimers.delete(key);
        const latest = this.inventory.get(record.absolutePath);
        if (latest) this.schedule(latest);
      }, Math.min(upload.nextAttemptAt - now, MAX_TIMER_DELAY_MS));
      this.retryTimers.set(key, timer);
      return;
    }
    this.cancel_timer(key);
    if (upload.status !== 'pending' && upload.status !== 'retry_wait') return;
    this.queued.add(key);
    this.fifo.push(known);
    this.start_pump();
  }

  private pumpable(): boolean {
    return !this.disposed && !this.admissionPaused && !this.inventoryHeld && this.fifo.length > 0;
  }

  private start_pump(): void {
    if (this.pumping || !this.pumpable()) return;
    this.pumping = true;
    this.track(this.pump());
  }

  private async pump(): Promise<void> {
    try {
      while (this.pumpable()) {
        const first = this.fifo.shift()!;
        const key = key_of(first);
        this.active = key;
        let result: UploadRecord | null = null;
        try {
          result = await this.upload_turn(first, key);
        } catch (error) {
          this.report(error);
        }
        this.queued.delete(key);
        this.active = null;
        const retired = this.retiredActive.has(key);
        if (retired) this.forget(first);
        try {
          await this.after_turn(result, key, retired);
        } catch (error) {
          this.report(error);
        }
      }
    } finally {
      this.pumping = false;
    }
  }

  private destination_of(record: UploadRecord): UploadDestination {
    const upload = record.work.upload;
    const settings = this.deps.getSettings();
    return {
      baseUrl: settings.uploadBaseUrl,
      batchNo: record.batchName ?? record.batchId ?? today_batch_name(new Date(this.deps.clock.now())),
      realtime: upload.operationId !== null || upload.attempts > 0 ? null : this.deps.getRealtimeParameters(),
    };
  }

  private async upload_turn(first: UploadRecord, key: string): Promise<UploadRecord> {
    if (!this.allowed(first) || !this.deps.inScope(first)) return first;
    const prepared = await this.deps.records.prepare(first);
    // Bound before this claim: the claim keeps that destination and only its outcome may free it.
    const destinationBound = attempt_may_have_arrived(prepared.work.upload);
    const claimed = await this.change(prepared, { type: 'claim', now: this.deps.clock.now(), requestContext: this.destination_of(prepared) });
    if (this.disposed || this.admissionPaused || this.inventoryHeld || this.retiredActive.has(key) ||
      !this.allowed(claimed) || !this.deps.inScope(claimed)) {
      return this.change(claimed, { type: 'defer', destinationBound });
    }
    // The claim keeps the destination of an earlier attempt that may have reached the service:
    // the service knows the photo by its file name only, so sending it elsewhere could store
    // and charge it twice. Without one, the claim stored today's destination.
    const destination = claimed.work.upload.requestContext ?? this.destination_of(claimed);
    try {
      await this.send(() => this.deps.port.upload(destination, claimed.work.snapshotPath!, claimed.invoiceNumber, claimed.fileName));
    } catch (error) {
      const failure = classify_upload_failure(error);
      let failed = await this.change(claimed, {
        type: 'failure', outcome: failure.outcome, code: failure.code, now: this.deps.clock.now(), destinationBound,
      });
      if (!this.allowed(failed) && failed.work.upload.status === 'retry_wait') failed = await this.change(failed, { type: 'pause' });
      this.notify(() => this.deps.onFailure?.(structuredClone(failed), failure.code, failure.outcome));
      return failed;
    }
    const uploaded = await this.change(claimed, { type: 'success', now: this.deps.clock.now() });
    this.notify(() => this.deps.onUploadSuccess?.(structuredClone(uploaded)));
    return uploaded;
  }

  private async after_turn(result: UploadRecord | null, key: string, retired: boolean): Promise<void> {
    if (result === null) return;
    let next = result;
    if (this.resumeAfterActive.delete(key) && is_logout_paused(next) && this.deps.getSettings().uploadCredentialConfigured) {
      next = await this.change(next, { type: 'confirm' });
    }
    if (!this.disposed && !retired) await this.reconcile(next);
  }
}

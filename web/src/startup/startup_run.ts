// One start-up of the application as a fixed sequence of named stages, and the ways it is run
// again: a retry, a new save folder, a repaired folder's refresh. Every run takes a new storage
// generation first, so the work of an abandoned run stops at its next step and never writes the
// store; both queues stay paused from the start of a run until its resume stages.
import { error_code_of, to_app_error, type AppError } from '../bridge/app_error';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import { local_date_key } from '../platform/local_date';
import type { ProviderList } from '../ocr/provider_selector';
import type { Clock } from '../platform/clock';
import type { RecoveryIssue, RecoveryResult } from '../receipts/receipt_recovery';
import type { AppSettings } from '../settings/app_settings';
import type { AppState, StartupState } from '../state/app_state';
import type { NoticeAction } from '../state/error_copy';
import type { ProviderReadiness } from './provider_readiness';
import type { RecentListKeeper } from './recent_list';
import {
  folder_capacity_warning, folder_use, FOLDER_CAPACITY_NOTICE_KEY, type FolderCapacityWatch, type FolderUse,
} from './folder_capacity';
import { startup_failure_notice } from './startup_failure';
import { run_startup_stage, StartupStages, with_stage_limit, type StartupStageSpec } from './startup_stage';

export const CREDENTIAL_NOTICE_KEY = 'credential-readiness';
export const PROVIDER_QUERY_NOTICE_KEY = 'ocr-provider-query';
export const STARTUP_RECOVERY_NOTICE_KEY = 'startup-recovery';
export const REPAIR_REFRESH_NOTICE_KEY = 'repair-recovery-refresh';

const credentialLateWarning = '憑證讀取尚未完成，可繼續本地操作；讀取完成後會自動更新，也可稍後重試。';
const providerQueryWarning = '無法查詢文字辨識引擎，已保留原設定；目前可繼續拍照。請重試功能查詢。';

type WarningOptions = { dedupeKey?: string; durationMs?: null; actions?: NoticeAction[] };

export interface StartupServices {
  clock: Clock;
  log: Pick<RuntimeLogQueue, 'record'>;
  /** One limit for every stage (a test option). */
  stageLimitMs?: number;
  showLabel(label: string): void;
  store: { getState(): AppState; setStartup(startup: StartupState): void; setAuth(auth: AppState['auth']): void;
    setOcrBacklog(backlog: AppState['ocrBacklog']): void };
  notices: {
    notifyWarning(message: string, options: WarningOptions): unknown;
    notifyError(error: AppError, options?: { operation?: 'recovery' }): unknown;
    notifyRecoveryFailure(error: AppError, pickerAvailable: boolean): unknown;
    dismissKey(dedupeKey: string): void;
  };
  runtime: {
    probe(): Promise<RuntimeCapabilities>;
    /** Stores the answer, starts the updates, sets the notice backend and tells the view. */
    adopt(capabilities: RuntimeCapabilities): void;
    /** Nothing available until the handshake answers; the supported providers become ["none"]. */
    resetToNone(): void;
    current(): RuntimeCapabilities;
  };
  settings: {
    loadStrict(): Promise<AppSettings>;
    current(): AppSettings;
    writeBranch(): void;
    setUploadCredentialConfigured(configured: boolean): Promise<unknown>;
  };
  credentials: { hasUploadCredential(): Promise<boolean>; presenceRevision(): number };
  providers: { list(): Promise<ProviderList>; adopt(providers: readonly string[]): void };
  readiness: Pick<ProviderReadiness, 'reset' | 'rememberChosen' | 'check' | 'hasFailures' | 'forgetFailures' | 'prepare'>;
  storage: {
    resolveDirectory(): Promise<string>;
    applyDirectory(folder: string): Promise<string>;
    chooseSaveDirectory(): Promise<string | null>;
    pickerAvailable(): boolean;
    /** The stages that read the folder share one scan until the release. */
    shareScans(): () => void;
  };
  recover(folder: string, settings: AppSettings, providers: readonly string[] | null, isCurrent: () => boolean):
    Promise<RecoveryResult>;
  track<T>(operation: 'recovery', work: () => Promise<T>): Promise<T>;
  pipeline: {
    pauseAdmission(): void;
    resumeAdmission(): void;
    restore(folder: string, providers: readonly string[] | null, isCurrent: () => boolean): Promise<void>;
    setReadyProviders(providers: readonly string[]): void;
  };
  uploads: { pauseAdmission(): void; resumeAdmission(): Promise<void>; restore(isCurrent: () => boolean): Promise<void> };
  /** The freeing of processing copies: held while the folder is read, resumed once ready. */
  snapshots?: { pause(): void; resume(): void };
  /** Counts the folder's receipts from the ready start-up on, to warn when a session nears the limit. */
  capacity?: Pick<FolderCapacityWatch, 'start' | 'recount'>;
  recent: Pick<RecentListKeeper, 'beginStart' | 'endStart' | 'mergeRecovered' | 'mergeRefreshed' | 'mergeHeld' | 'writeCurrent'>;
  controller: {
    configureSettings(settings: AppSettings): void;
    adoptTodayBatch(): Promise<unknown>;
    refreshLoginProfile(): Promise<unknown>;
    enforceDuplicateScope(): Promise<unknown>;
    refreshRemoteDuplicateCache(): Promise<unknown>;
    reapplyUploadSettings(): Promise<unknown>;
    settleRetiredUploadUnknowns(issues: readonly RecoveryIssue[]): Promise<unknown>;
    captureBusy(): boolean;
  };
  camera: { startDeviceWatch(): void; stopSampler(): void; handCurrentStream(): void };
  /** Runs `work` in a task after the page has painted what is shown now. */
  afterPaint(work: () => void): void;
  /** The last OCR backlog counts the pipeline reported. */
  backlog(): AppState['ocrBacklog'];
}

/** What the run offers the parts built before it (they reach it through a forward port). */
export type StartupPort = Pick<StartupRun, 'isPicking' | 'isProviderQueryUnavailable' | 'getStorageGeneration' |
  'retryRecovery' | 'refreshRecoveryInventory' | 'chooseDirectory'>;

/** Thrown inside a run that is no longer current; never leaves this module. */
class Abandoned {}

export class StartupRun {
  private storageGeneration = 0;
  private running: Promise<void> | null = null;
  private stopped = false;
  private picking = false;
  private credentialPending = false;
  private providerQueryUnavailable = false;
  private recoveryRefreshFailed = false;
  private refreshCounter = 0;
  private folder: string | null = null;
  private lastIssues: RecoveryIssue[] = [];
  private restoreProviders: readonly string[] | null = null;
  private credentialRevision = 0;

  constructor(private readonly s: StartupServices) {}

  getStorageGeneration(): number {
    return this.storageGeneration;
  }

  currentFolder(): string | null {
    return this.folder;
  }

  isPicking(): boolean {
    return this.picking;
  }

  isProviderQueryUnavailable(): boolean {
    return this.providerQueryUnavailable;
  }

  /** Runs the start-up, or joins the one that runs (or ran) until a re-run is asked for. */
  initialize(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.running) return this.running;
    this.running = this.run();
    return this.running;
  }

  rerun(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    this.running = null;
    return this.initialize();
  }

  /** Shutdown began: every run stops at its next step. */
  stop(): void {
    this.stopped = true;
    this.storageGeneration += 1;
  }

  private stage<T>(spec: StartupStageSpec, work: () => Promise<T>): Promise<T> {
    return run_startup_stage(with_stage_limit(spec, this.s.stageLimitMs), work,
      { log: this.s.log, clock: this.s.clock, showLabel: (label) => this.s.showLabel(label) });
  }

  private pauseBoth(): void {
    this.s.pipeline.pauseAdmission();
    this.s.uploads.pauseAdmission();
    this.s.snapshots?.pause();
  }

  private status(): StartupState['status'] {
    return this.s.store.getState().startup.status;
  }

  private async run(): Promise<void> {
    const generation = ++this.storageGeneration;
    const current = () => !this.stopped && this.storageGeneration === generation;
    const step = () => {
      if (!current()) throw new Abandoned();
    };
    this.pauseBoth();
    this.s.readiness.reset({ keepReady: false });
    this.s.pipeline.setReadyProviders([]);
    this.s.runtime.resetToNone();
    this.s.recent.beginStart();
    this.s.store.setStartup({ status: 'loading', errorCode: null, recovery: null });
    this.s.recent.writeCurrent();
    try {
      await this.runStages(current, step);
    } catch (error) {
      if (error instanceof Abandoned || !current()) return;
      this.failStartup(to_app_error(error));
    }
  }

  private async runStages(current: () => boolean, step: () => void): Promise<void> {
    const s = this.s;
    const capabilities = await this.stage(StartupStages.runtime, () => s.runtime.probe());
    step();
    s.runtime.adopt(capabilities);

    await this.stage(StartupStages.settings, () => s.settings.loadStrict());
    step();

    const hasCredential = await this.readCredential(current);
    step();

    await this.stage(StartupStages.credentialState, async () => {
      await s.settings.setUploadCredentialConfigured(hasCredential);
    });
    step();
    const revision = s.credentials.presenceRevision();
    const settings = s.settings.current();
    s.store.setAuth(hasCredential && settings.loginDisplayName
      ? { status: 'logged-in', displayName: settings.loginDisplayName }
      : { status: 'logged-out', displayName: null });
    this.noteCredentialRevision(revision);

    const today = local_date_key(new Date(s.clock.now()));
    if (settings.currentBatchDate !== today || !settings.currentBatchName) {
      await this.stage(StartupStages.todayBatch, () => s.controller.adoptTodayBatch());
      step();
    }

    const providers = await this.stage(StartupStages.providers, async (): Promise<ProviderList> =>
      s.runtime.current().ocrProviders === 'native' ? s.providers.list() : { status: 'ok', providers: ['none'] });
    step();
    this.providerQueryUnavailable = providers.status === 'unavailable';
    if (this.providerQueryUnavailable) {
      s.notices.notifyWarning(providerQueryWarning, { dedupeKey: PROVIDER_QUERY_NOTICE_KEY, durationMs: null,
        actions: [{ actionId: 'retry-recovery', label: '重試功能查詢' }] });
    } else {
      s.notices.dismissKey(PROVIDER_QUERY_NOTICE_KEY);
    }
    s.providers.adopt(providers.providers);
    s.readiness.rememberChosen(s.settings.current().ocrProvider);
    s.settings.writeBranch();
    const restoreProviders = this.providerQueryUnavailable ? null : providers.providers;
    this.restoreProviders = restoreProviders;

    const folder = await this.stage(StartupStages.directory, () => s.storage.resolveDirectory());
    step();
    this.folder = folder;

    const recovered = await this.restoreFolder(folder, restoreProviders, current, step).finally(s.storage.shareScans());

    s.recent.mergeHeld();
    s.log.record({ event: 'bootstrap', phase: 'success' });
    s.store.setOcrBacklog(s.backlog());
    this.lastIssues = recovered.issues;
    s.store.setStartup({ status: 'ready', errorCode: null, recovery: { ...recovered.summary }, issues: recovered.issues });
    s.notices.dismissKey(STARTUP_RECOVERY_NOTICE_KEY);
    this.warnNearLimit(folder_use(recovered.sidecarSizes));
    s.capacity?.start(folder, recovered.sidecarSizes);
    this.afterReady(recovered.issues);
  }

  /** Warns before the folder holds more receipts than one scan may read. */
  private warnNearLimit(use: FolderUse): void {
    const warning = folder_capacity_warning(use, this.s.storage.pickerAvailable());
    if (warning) {
      this.s.notices.notifyWarning(warning.message, { dedupeKey: FOLDER_CAPACITY_NOTICE_KEY, durationMs: null,
        actions: warning.actions });
    } else {
      this.s.notices.dismissKey(FOLDER_CAPACITY_NOTICE_KEY);
    }
  }

  /** Recovery, both restores and both resumes: the stages that read the folder, in order. */
  private async restoreFolder(
    folder: string, restoreProviders: readonly string[] | null, current: () => boolean, step: () => void,
  ): Promise<RecoveryResult> {
    const s = this.s;
    const recovered = await this.stage(StartupStages.recovery,
      () => s.track('recovery', () => s.recover(folder, s.settings.current(), restoreProviders, current)));
    step();
    s.recent.mergeRecovered(recovered.records);
    s.controller.configureSettings(s.settings.current());

    await this.stage(StartupStages.processingRestore, () => s.pipeline.restore(folder, restoreProviders, current));
    step();
    await this.stage(StartupStages.uploadRestore, () => s.uploads.restore(current));
    step();
    await this.stage(StartupStages.processingResume, async () => s.pipeline.resumeAdmission());
    step();
    await this.stage(StartupStages.uploadResume, () => s.uploads.resumeAdmission());
    step();
    return recovered;
  }

  private noteCredentialRevision(revision: number): void {
    this.credentialRevision = revision;
  }

  /** The credential read may fail or be late without failing the start-up. */
  private async readCredential(current: () => boolean): Promise<boolean> {
    const s = this.s;
    this.credentialPending = false;
    if (s.runtime.current().uploadTransport !== 'native-command') return false;
    const read = s.credentials.hasUploadCredential();
    try {
      return await this.stage(StartupStages.credential, () => read);
    } catch (error) {
      this.credentialPending = true;
      const failure = to_app_error(error);
      if (failure.code === 'STARTUP_TIMEOUT') {
        s.notices.notifyWarning(credentialLateWarning, { dedupeKey: CREDENTIAL_NOTICE_KEY, durationMs: null,
          actions: [{ actionId: 'retry-recovery', label: '重試憑證讀取' }] });
        const ended = this.running;
        void read.then(
          (configured) => this.adoptLateCredential(configured, ended, current),
          (lateError: unknown) => {
            s.log.record({ event: 'startup', phase: 'failure', stage: 'credential_late',
              errorCode: error_code_of(lateError) ?? 'UNKNOWN' });
          },
        );
      } else {
        s.notices.notifyError(failure);
      }
      return false;
    }
  }

  private async adoptLateCredential(configured: boolean, run: Promise<void> | null, current: () => boolean): Promise<void> {
    const s = this.s;
    await run;
    const revision = this.credentialRevision;
    if (!current() || this.status() !== 'ready' || s.credentials.presenceRevision() !== revision) return;
    try {
      await s.settings.setUploadCredentialConfigured(configured);
      if (!current() || s.credentials.presenceRevision() !== revision + 1) return;
      this.credentialPending = false;
      s.settings.writeBranch();
      await s.controller.reapplyUploadSettings();
      s.log.record({ event: 'startup', phase: 'success', stage: 'credential_late' });
      s.notices.dismissKey(CREDENTIAL_NOTICE_KEY);
      await s.controller.refreshLoginProfile();
      await s.controller.enforceDuplicateScope();
      if (s.settings.current().duplicateCheck.scope === 'all-batches') await s.controller.refreshRemoteDuplicateCache();
    } catch (error) {
      s.log.record({ event: 'startup', phase: 'failure', stage: 'credential_late',
        errorCode: error_code_of(error) ?? 'UNKNOWN' });
    }
  }

  /** Work that follows a ready start-up without holding it up; each failure is ignored. */
  private afterReady(issues: readonly RecoveryIssue[]): void {
    const s = this.s;
    s.snapshots?.resume();
    void s.readiness.check(s.settings.current().ocrProvider).catch(() => false);
    const quietly = (work: () => Promise<unknown>) => Promise.resolve().then(work).catch(() => undefined);
    void (async () => {
      await quietly(() => s.controller.refreshLoginProfile());
      if (!this.credentialPending) {
        await quietly(() => s.controller.enforceDuplicateScope());
        if (s.settings.current().duplicateCheck.scope === 'all-batches') {
          await quietly(() => s.controller.refreshRemoteDuplicateCache());
        }
      }
      await quietly(() => s.controller.settleRetiredUploadUnknowns(issues));
    })();
    // Subscribing to device changes can hold the page's thread for a long while (WebKitGTK),
    // so it waits until "ready" is on the screen; the stream is handed over after it, as ever.
    s.afterPaint(() => {
      if (this.stopped) return;
      s.camera.startDeviceWatch();
      s.camera.handCurrentStream();
    });
  }

  private failStartup(error: AppError): void {
    const s = this.s;
    this.storageGeneration += 1;
    this.pauseBoth();
    s.recent.endStart();
    s.store.setStartup({ status: 'failed', errorCode: error.code, recovery: s.store.getState().startup.recovery });
    const notice = startup_failure_notice(error, s.storage.pickerAvailable());
    if (notice.kind === 'recovery-failure') {
      s.notices.notifyRecoveryFailure(error, s.storage.pickerAvailable());
    } else {
      s.notices.notifyWarning(notice.message, { dedupeKey: notice.dedupeKey, durationMs: null, actions: notice.actions });
    }
  }

  /** The notice action "retry-recovery". */
  async retryRecovery(): Promise<void> {
    if (this.stopped) return;
    const status = this.status();
    if (this.recoveryRefreshFailed && status === 'ready') {
      try {
        await this.refreshRecoveryInventory();
      } catch (error) {
        this.s.notices.notifyError(to_app_error(error, '更新收據清單失敗'), { operation: 'recovery' });
      }
      return;
    }
    if (status === 'loading') {
      await this.running;
      return;
    }
    if (status === 'ready' && this.credentialPending) {
      await this.rerun();
      return;
    }
    if (status === 'ready' && !this.providerQueryUnavailable) {
      if (this.s.readiness.hasFailures()) {
        this.s.readiness.forgetFailures();
        await this.s.readiness.prepare(this.s.settings.current().ocrProvider);
      }
      return;
    }
    if (status === 'failed' || this.providerQueryUnavailable) await this.rerun();
  }

  /** After a repair of incomplete storage: recovery and both restores again, without a full start-up. */
  async refreshRecoveryInventory(): Promise<void> {
    const s = this.s;
    const folder = this.folder;
    if (this.stopped || this.status() !== 'ready' || folder === null) return;
    const generation = this.storageGeneration;
    const refresh = ++this.refreshCounter;
    const current = () => !this.stopped && this.storageGeneration === generation && this.refreshCounter === refresh
      && this.status() === 'ready' && this.folder === folder;
    const providers = this.restoreProviders;
    const release = s.storage.shareScans();
    try {
      const recovered = await s.track('recovery', () => s.recover(folder, s.settings.current(), providers, current));
      if (!current()) return;
      await s.pipeline.restore(folder, providers, current);
      if (!current()) return;
      await s.uploads.restore(current);
      release();
      if (!current()) return;
      s.recent.mergeRefreshed(recovered.records);
      s.capacity?.recount(folder, recovered.sidecarSizes);
      this.lastIssues = recovered.issues;
      s.store.setStartup({ status: 'ready', errorCode: null, recovery: { ...recovered.summary }, issues: recovered.issues });
      this.recoveryRefreshFailed = false;
      s.notices.dismissKey(REPAIR_REFRESH_NOTICE_KEY);
    } catch (error) {
      if (!current()) return;
      this.recoveryRefreshFailed = true;
      throw error;
    } finally {
      release();
    }
  }

  /** The save-folder button and the notice action "choose-directory". */
  async chooseDirectory(): Promise<void> {
    const s = this.s;
    const status = this.status();
    const failedCode = s.store.getState().startup.errorCode;
    if (this.picking || this.stopped || !s.storage.pickerAvailable() || (status !== 'ready' && status !== 'failed')
      || (status === 'failed' && (failedCode === 'CONFIG_READ_FAILED' || failedCode === 'DIRECTORY_GRANTS_UNAVAILABLE'))) {
      return;
    }
    if (s.controller.captureBusy()) {
      s.notices.notifyWarning('照片儲存中，請稍後再切換資料夾', {});
      return;
    }
    const wasReady = status === 'ready';
    this.picking = true;
    let restarted = false;
    let applying = false;
    this.storageGeneration += 1;
    s.recent.beginStart();
    this.pauseBoth();
    try {
      s.log.record({ event: 'startup', phase: 'start', stage: 'directory_picker' });
      const chosen = await s.storage.chooseSaveDirectory();
      s.log.record({ event: 'startup', phase: 'success', stage: 'directory_picker' });
      if (this.stopped) return;
      if (chosen === null) {
        if (wasReady) {
          restarted = true;
          void this.rerun();
        } else {
          s.recent.endStart();
        }
        return;
      }
      if (s.controller.captureBusy()) {
        s.recent.endStart();
        s.notices.notifyWarning('照片儲存中，請完成後重新選擇資料夾', {});
        return;
      }
      applying = true;
      s.camera.stopSampler();
      this.storageGeneration += 1;
      this.pauseBoth();
      s.recent.beginStart();
      s.store.setStartup({ ...s.store.getState().startup, status: 'loading' });
      await this.stage(StartupStages.applyDirectory, () => s.storage.applyDirectory(chosen));
      restarted = true;
      void this.rerun();
    } catch (error) {
      s.log.record({ event: 'startup', phase: 'failure', stage: 'directory_picker',
        errorCode: error_code_of(error) ?? 'UNKNOWN' });
      if (applying) {
        this.failStartup(to_app_error(error));
        return;
      }
      s.recent.endStart();
      s.notices.notifyError(to_app_error(error, '選擇儲存資料夾失敗'));
      if (wasReady && !this.stopped) {
        restarted = true;
        void this.rerun();
      }
    } finally {
      this.picking = false;
      if (!restarted && !this.stopped && this.status() === 'ready') {
        s.pipeline.resumeAdmission();
        void s.uploads.resumeAdmission();
        s.snapshots?.resume();
      }
    }
  }

  recoveryIssues(): RecoveryIssue[] {
    return [...this.lastIssues];
  }
}

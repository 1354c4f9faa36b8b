import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { make_app_error, type AppError } from '../../../src/bridge/app_error';
import type { RuntimeCapabilities } from '../../../src/bridge/runtime_capabilities';
import type { LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import { system_clock } from '../../../src/platform/clock';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { default_settings, type AppSettings } from '../../../src/settings/app_settings';
import { AppStateStore } from '../../../src/state/app_state_store';
import { RecentListKeeper } from '../../../src/startup/recent_list';
import { StartupRun, type StartupServices } from '../../../src/startup/startup_run';

const nativeCapabilities: RuntimeCapabilities = {
  isDesktop: true, verified: true, filePersistence: 'filesystem', photoPreview: 'object-url', chooseDirectory: true,
  revealFile: true, ocrProviders: 'native', uploadTransport: 'native-command',
};

const emptySummary = { restored: 0, migrated: 0, incomplete: 0, invalid: 0, failed: 0, retiredUploadUnknown: 0 };

function record(path: string, receiptId: string, metadataVersion: number): RecentPhotoRecord {
  return {
    absolutePath: path, fileName: path.split('/').pop()!, overwritten: false, capturedAt: Date.parse('2026-12-14T10:00:00Z'),
    batchId: null, batchName: null, category: null, characterCount: 0, invoiceNumber: null, invoicePeriod: null,
    invoiceDate: null, ocrCompleted: false, uploadStatus: null, uploadAttempts: 0, uploadedAt: null,
    work: { schemaVersion: 2, metadataVersion, receiptId, contentRevision: 1, captureStatus: 'ready', snapshotPath: null,
      ocr: { status: 'pending' }, upload: { status: 'none' } } as unknown as RecentPhotoRecord['work'],
  };
}

type Hold = { promise: Promise<unknown>; resolve(value?: unknown): void; reject(error: unknown): void };
function hold(): Hold {
  let resolve!: (value?: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise((ok, fail) => { resolve = ok; reject = fail; });
  return { promise, resolve, reject };
}

function harness(options: { settings?: Partial<AppSettings> } = {}) {
  const calls: string[] = [];
  const events: LogEventInput[] = [];
  const warnings: Array<{ message: string; options: unknown }> = [];
  const errors: AppError[] = [];
  const dismissed: string[] = [];
  const store = new AppStateStore();
  let settings: AppSettings = { ...default_settings(), currentBatchDate: '20261214', currentBatchName: 'BATCH_20261214',
    loginDisplayName: '王小明', ...options.settings };
  let credentialRevision = 0;
  let cache: RecentPhotoRecord[] = [];
  let folder: string | null = null;
  const overrides: {
    probe?: () => Promise<RuntimeCapabilities>;
    loadStrict?: () => Promise<AppSettings>;
    hasCredential?: () => Promise<boolean>;
    recover?: StartupServices['recover'];
    choose?: () => Promise<string | null>;
    captureBusy?: () => boolean;
  } = {};
  let run: StartupRun | null = null;
  const recent = new RecentListKeeper({
    cache: {
      load: () => structuredClone(cache),
      add: (entry) => { cache = [structuredClone(entry as RecentPhotoRecord), ...cache.filter((e) => e.absolutePath !== entry.absolutePath)]; return structuredClone(cache); },
      replaceAll: (entries) => { cache = structuredClone(entries as RecentPhotoRecord[]); return structuredClone(cache); },
    },
    now: () => Date.parse('2026-12-14T12:00:00Z'),
    folder: () => run?.currentFolder() ?? folder,
    isStopped: () => false,
    writeList: (entries) => store.setRecentPhotos(entries),
  });
  const services: StartupServices = {
    clock: system_clock,
    log: { record: (event) => events.push(event) },
    showLabel: (label) => calls.push(`label:${label}`),
    store,
    notices: {
      notifyWarning: (message, opts) => { warnings.push({ message, options: opts }); },
      notifyError: (error) => { errors.push(error); },
      notifyRecoveryFailure: (error) => { calls.push(`recovery-failure:${error.code}`); },
      dismissKey: (key) => { dismissed.push(key); },
    },
    runtime: {
      probe: () => overrides.probe?.() ?? Promise.resolve(nativeCapabilities),
      adopt: () => calls.push('adopt-capabilities'),
      resetToNone: () => calls.push('capabilities-none'),
      current: () => nativeCapabilities,
    },
    settings: {
      loadStrict: () => overrides.loadStrict?.() ?? Promise.resolve(settings),
      current: () => settings,
      writeBranch: () => calls.push('settings-branch'),
      setUploadCredentialConfigured: async (configured) => {
        credentialRevision += 1;
        settings = { ...settings, uploadCredentialConfigured: configured };
      },
    },
    credentials: {
      hasUploadCredential: () => overrides.hasCredential?.() ?? Promise.resolve(true),
      presenceRevision: () => credentialRevision,
    },
    providers: {
      list: async () => ({ status: 'ok', providers: ['windows-media-ocr', 'none'] }),
      adopt: (list) => calls.push(`providers:${list.join(',')}`),
    },
    readiness: {
      reset: () => calls.push('readiness-reset'),
      rememberChosen: () => undefined,
      check: async (provider) => { calls.push(`check:${provider}`); return true; },
      hasFailures: () => false,
      forgetFailures: () => undefined,
      prepare: async () => undefined,
    },
    storage: {
      resolveDirectory: async () => { folder = '/home/u/Pictures/TallMarsh'; return folder; },
      applyDirectory: async (chosen) => { calls.push(`apply:${chosen}`); folder = chosen; return chosen; },
      chooseSaveDirectory: () => overrides.choose?.() ?? Promise.resolve(null),
      pickerAvailable: () => true,
      shareScans: () => { calls.push('share-scans'); return () => calls.push('release-scans'); },
    },
    recover: (...args) => overrides.recover?.(...args) ??
      Promise.resolve({ sidecarSizes: new Map(), records: [], summary: { ...emptySummary }, issues: [] }),
    track: (_operation, work) => work(),
    pipeline: {
      pauseAdmission: () => calls.push('pipeline-pause'),
      resumeAdmission: () => calls.push('pipeline-resume'),
      restore: async () => { calls.push('pipeline-restore'); },
      setReadyProviders: () => undefined,
    },
    uploads: {
      pauseAdmission: () => calls.push('uploads-pause'),
      resumeAdmission: async () => { calls.push('uploads-resume'); },
      restore: async () => { calls.push('uploads-restore'); },
    },
    recent,
    controller: {
      configureSettings: () => calls.push('configure'),
      adoptTodayBatch: async () => { calls.push('today-batch'); },
      refreshLoginProfile: async () => { calls.push('profile'); },
      enforceDuplicateScope: async () => { calls.push('duplicate-scope'); },
      refreshRemoteDuplicateCache: async () => { calls.push('remote-cache'); },
      reapplyUploadSettings: async () => { calls.push('reapply-upload'); },
      settleRetiredUploadUnknowns: async () => { calls.push('settle-retired'); },
      captureBusy: () => overrides.captureBusy?.() ?? false,
    },
    camera: { startDeviceWatch: () => calls.push('device-watch'), stopSampler: () => calls.push('stop-sampler'),
      handCurrentStream: () => calls.push('hand-stream') },
    backlog: () => ({ pending: 2, running: 1, failed: 0 }),
    afterPaint: (work) => { calls.push('after-paint'); globalThis.setTimeout(work, 0); },
  };
  run = new StartupRun(services);
  return { run, calls, events, warnings, errors, dismissed, store, overrides, recent, services,
    setSettings: (patch: Partial<AppSettings>) => { settings = { ...settings, ...patch }; } };
}

const stagesOf = (events: LogEventInput[], phase: string) =>
  events.filter((e) => e.event === 'startup' && e.phase === phase).map((e) => e.stage);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-14T12:00:00+08:00'));
});
afterEach(() => vi.useRealTimers());

describe('StartupRun.initialize', () => {
  it('runs the stages in order and ends ready with the queues resumed last', async () => {
    const h = harness();
    await h.run.initialize();
    expect(stagesOf(h.events, 'success')).toEqual(['runtime', 'settings', 'credential', 'credential_state',
      'providers', 'directory', 'recovery', 'processing_restore', 'upload_restore', 'processing_resume', 'upload_resume']);
    expect(h.store.getState().startup.status).toBe('ready');
    expect(h.store.getState().auth).toEqual({ status: 'logged-in', displayName: '王小明' });
    expect(h.store.getState().ocrBacklog).toEqual({ pending: 2, running: 1, failed: 0 });
    expect(h.calls.indexOf('pipeline-pause')).toBeLessThan(h.calls.indexOf('pipeline-restore'));
    expect(h.calls.indexOf('uploads-restore')).toBeLessThan(h.calls.indexOf('pipeline-resume'));
    await vi.runAllTimersAsync();
    expect(h.calls).toContain('device-watch');
    expect(h.calls).toEqual(expect.arrayContaining(['profile', 'duplicate-scope', 'settle-retired']));
    expect(h.calls.some((call) => call.startsWith('check:'))).toBe(true);
  });

  it('shares one scan from recovery through the upload resume and releases it before ready', async () => {
    const h = harness();
    await h.run.initialize();
    const order = h.calls.filter((call) => ['share-scans', 'pipeline-restore', 'uploads-restore', 'pipeline-resume',
      'uploads-resume', 'release-scans'].includes(call));
    expect(order).toEqual(['share-scans', 'pipeline-restore', 'uploads-restore', 'pipeline-resume', 'uploads-resume',
      'release-scans']);
  });

  // Receipts of 1 KiB, or fewer receipts of 16 KiB each (the byte budget per receipt) or more.
  it.each([
    [9_499, 1_024, null],
    [9_500, 1_024, '此儲存資料夾已有 9,500 筆收據，接近 10,000 筆上限；達到上限後將無法在此資料夾儲存新收據。請重新選擇儲存資料夾，新收據將存入新的資料夾。'],
    [10_000, 1_024, '此儲存資料夾已有 10,000 筆收據，已達 10,000 筆上限，無法再在此資料夾儲存新收據。請重新選擇儲存資料夾，新收據將存入新的資料夾。'],
    [9_499, 16_384, null],
    [7_600, 20_480, '此儲存資料夾的收據資料量已達單一資料夾上限的 95%；達到上限後將無法在此資料夾儲存新收據。請重新選擇儲存資料夾，新收據將存入新的資料夾。'],
    [8_000, 20_480, '此儲存資料夾的收據資料量已達單一資料夾上限的 100%，無法再在此資料夾儲存新收據。請重新選擇儲存資料夾，新收據將存入新的資料夾。'],
  ])('a folder of %i receipts of %i bytes starts ready, warned %s', async (count, bytes, message) => {
    const h = harness();
    const sidecarSizes = new Map(Array.from({ length: count }, (_, n) => [`/home/u/Pictures/TallMarsh/${n}.jpg.json`, bytes]));
    h.overrides.recover = async () => ({ sidecarSizes, records: [], summary: { ...emptySummary }, issues: [] });
    await h.run.initialize();
    expect(h.store.getState().startup.status).toBe('ready');
    const warned = h.warnings.filter((w) => (w.options as { dedupeKey?: string }).dedupeKey === 'folder-capacity');
    if (message === null) {
      expect(warned).toEqual([]);
      expect(h.dismissed).toContain('folder-capacity');
    } else {
      expect(warned).toEqual([{ message, options: { dedupeKey: 'folder-capacity', durationMs: null,
        actions: [{ actionId: 'choose-directory', label: '重新選擇資料夾' }] } }]);
    }
  });

  it('starts the device watch, then hands the stream over, only after "ready" has painted', async () => {
    const h = harness();
    await h.run.initialize();
    expect(h.store.getState().startup.status).toBe('ready');
    expect(h.calls).toContain('after-paint');
    expect(h.calls).not.toContain('device-watch');
    await vi.runAllTimersAsync();
    const camera = h.calls.filter((call) => call === 'device-watch' || call === 'hand-stream');
    expect(camera).toEqual(['device-watch', 'hand-stream']);

    const stopped = harness();
    await stopped.run.initialize();
    stopped.run.stop();
    await vi.runAllTimersAsync();
    expect(stopped.calls).not.toContain('device-watch');
  });

  it('adopts today\'s batch only when the saved batch is not today\'s', async () => {
    const h = harness({ settings: { currentBatchDate: '20261213' } });
    await h.run.initialize();
    expect(stagesOf(h.events, 'success')).toContain('today_batch');
    const same = harness();
    await same.run.initialize();
    expect(stagesOf(same.events, 'success')).not.toContain('today_batch');
  });

  it('joins a running start-up instead of starting a second', async () => {
    const h = harness();
    const first = h.run.initialize();
    const second = h.run.initialize();
    expect(second).toBe(first);
    await first;
    expect(stagesOf(h.events, 'start').filter((s) => s === 'runtime')).toHaveLength(1);
  });

  it('holds records published during the start-up until it ends, never one from outside the folder', async () => {
    const h = harness();
    const gate = hold();
    h.overrides.recover = async () => {
      await gate.promise;
      return { sidecarSizes: new Map(), records: [record('/home/u/Pictures/TallMarsh/a.jpg', 'r-a', 3)], summary: { ...emptySummary }, issues: [] };
    };
    const running = h.run.initialize();
    await vi.advanceTimersByTimeAsync(0);
    h.recent.publish(record('/home/u/Pictures/TallMarsh/b.jpg', 'r-b', 1));
    h.recent.publish(record('/home/u/Pictures/TallMarsh/a.jpg', 'r-a', 2));
    h.recent.publish(record('/elsewhere/c.jpg', 'r-c', 1));
    expect(h.store.getState().recentPhotos).toEqual([]);
    gate.resolve();
    await running;
    const photos = h.store.getState().recentPhotos as RecentPhotoRecord[];
    expect(photos.map((p) => [p.absolutePath, p.work.metadataVersion]).sort()).toEqual([
      ['/home/u/Pictures/TallMarsh/a.jpg', 3], ['/home/u/Pictures/TallMarsh/b.jpg', 1]]);
  });
});

describe('StartupRun failures', () => {
  it.each([
    ['a settings file that is not JSON', 'CONFIG_READ_FAILED', [{ actionId: 'retry-recovery', label: '重試復原' }]],
    ['a recovery error', 'METADATA_CORRUPT', [{ actionId: 'retry-recovery', label: '重試復原' },
      { actionId: 'choose-directory', label: '重新選擇資料夾' }]],
    ['a folder past the scan limit', 'RECEIPT_LIMIT_REACHED', [{ actionId: 'choose-directory', label: '重新選擇資料夾' },
      { actionId: 'retry-recovery', label: '重試復原' }]],
  ] as const)('%s fails the start-up with its code and the recovery warning', async (_name, code, actions) => {
    const h = harness();
    if (code === 'CONFIG_READ_FAILED') h.overrides.loadStrict = async () => { throw make_app_error(code, 'bad'); };
    else h.overrides.recover = async () => { throw make_app_error(code, 'bad'); };
    await h.run.initialize();
    expect(h.store.getState().startup).toMatchObject({ status: 'failed', errorCode: code });
    expect(h.warnings.at(-1)?.options).toMatchObject({ dedupeKey: 'startup-recovery', actions });
    expect(h.calls).not.toContain('pipeline-resume');
  });

  it('a stage past its limit fails with STARTUP_TIMEOUT and the stage\'s own message', async () => {
    const h = harness();
    h.overrides.probe = () => new Promise(() => undefined);
    const running = h.run.initialize();
    await vi.advanceTimersByTimeAsync(5000);
    await running;
    expect(h.store.getState().startup).toMatchObject({ status: 'failed', errorCode: 'STARTUP_TIMEOUT' });
    expect(h.warnings.at(-1)?.message).toBe('確認執行環境等候逾時，請查看日誌後重試。');
    expect(h.events.find((e) => e.phase === 'timeout')).toMatchObject({ stage: 'runtime', errorCode: 'STARTUP_TIMEOUT' });
  });

  it('a full folder says so, not that storage is unavailable, and its scans are released', async () => {
    const h = harness();
    h.overrides.recover = async () => { throw make_app_error('RECEIPT_LIMIT_REACHED', 'native text'); };
    await h.run.initialize();
    expect(h.warnings.at(-1)?.message).toBe(
      '此儲存資料夾已達 10,000 筆收據上限，原有照片與收據資料已保留。請重新選擇儲存資料夾，新收據將存入新的資料夾。');
    expect(h.calls.filter((call) => call.endsWith('-scans'))).toEqual(['share-scans', 'release-scans']);
  });

  it('storage failures go through the recovery notice', async () => {
    const h = harness();
    h.overrides.recover = async () => { throw make_app_error('STORAGE_UNAVAILABLE', 'gone'); };
    await h.run.initialize();
    expect(h.calls).toContain('recovery-failure:STORAGE_UNAVAILABLE');
  });

  it('an abandoned run never writes the store', async () => {
    const h = harness();
    const gate = hold();
    h.overrides.recover = async () => { await gate.promise; throw make_app_error('METADATA_CORRUPT', 'late'); };
    const first = h.run.initialize();
    await vi.advanceTimersByTimeAsync(0);
    h.overrides.recover = undefined;
    const second = h.run.rerun();
    gate.resolve();
    await Promise.all([first, second]);
    expect(h.store.getState().startup.status).toBe('ready');
    expect(h.warnings).toEqual([]);
  });
});

describe('the credential read', () => {
  it('a late credential answer ends ready with the warning, then updates and clears it', async () => {
    const h = harness();
    const answer = hold();
    h.overrides.hasCredential = () => answer.promise as Promise<boolean>;
    const running = h.run.initialize();
    await vi.advanceTimersByTimeAsync(10_000);
    await running;
    expect(h.store.getState().startup.status).toBe('ready');
    expect(h.warnings.map((w) => w.message)).toContain('憑證讀取尚未完成，可繼續本地操作；讀取完成後會自動更新，也可稍後重試。');
    expect(h.store.getState().auth.status).toBe('logged-out');
    answer.resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.events).toContainEqual({ event: 'startup', phase: 'success', stage: 'credential_late' });
    expect(h.dismissed).toContain('credential-readiness');
    expect(h.calls).toContain('reapply-upload');
  });

  it('a failing credential read does not fail the start-up', async () => {
    const h = harness();
    h.overrides.hasCredential = async () => { throw make_app_error('CREDENTIAL_UNAVAILABLE', '安全憑證儲存無法使用'); };
    await h.run.initialize();
    expect(h.store.getState().startup.status).toBe('ready');
    expect(h.errors.map((e) => e.code)).toEqual(['CREDENTIAL_UNAVAILABLE']);
  });

  it('retry-recovery while the credential is pending runs the whole start-up again', async () => {
    const h = harness();
    h.overrides.hasCredential = async () => { throw make_app_error('CREDENTIAL_UNAVAILABLE', 'x'); };
    await h.run.initialize();
    h.overrides.hasCredential = undefined;
    await h.run.retryRecovery();
    expect(stagesOf(h.events, 'start').filter((s) => s === 'runtime')).toHaveLength(2);
  });
});

describe('retryRecovery and chooseDirectory', () => {
  it('two quick retries while loading give one start-up', async () => {
    const h = harness();
    h.overrides.loadStrict = async () => { throw make_app_error('CONFIG_READ_FAILED', 'bad'); };
    await h.run.initialize();
    h.overrides.loadStrict = undefined;
    const gate = hold();
    h.overrides.recover = async () => { await gate.promise; return { sidecarSizes: new Map(), records: [], summary: { ...emptySummary }, issues: [] }; };
    const first = h.run.retryRecovery();
    await vi.advanceTimersByTimeAsync(0);
    const second = h.run.retryRecovery();
    gate.resolve();
    await Promise.all([first, second]);
    expect(stagesOf(h.events, 'start').filter((s) => s === 'runtime')).toHaveLength(2);
  });

  it('cancelling the picker re-runs a ready start-up and leaves a failed one failed', async () => {
    const ready = harness();
    await ready.run.initialize();
    await ready.run.chooseDirectory();
    await vi.runAllTimersAsync();
    expect(stagesOf(ready.events, 'start').filter((s) => s === 'runtime')).toHaveLength(2);

    const failed = harness();
    failed.overrides.recover = async () => { throw make_app_error('METADATA_CORRUPT', 'bad'); };
    await failed.run.initialize();
    await failed.run.chooseDirectory();
    await vi.runAllTimersAsync();
    expect(failed.store.getState().startup.status).toBe('failed');
    expect(stagesOf(failed.events, 'start').filter((s) => s === 'runtime')).toHaveLength(1);
  });

  it('a chosen folder is applied and the start-up runs on it', async () => {
    const h = harness();
    await h.run.initialize();
    h.overrides.choose = async () => '/mnt/receipts';
    await h.run.chooseDirectory();
    await vi.runAllTimersAsync();
    expect(h.calls).toContain('apply:/mnt/receipts');
    expect(h.calls).toContain('stop-sampler');
    expect(h.store.getState().startup.status).toBe('ready');
  });

  // A photo saved while the picker is open is held back; no ending of the pick may drop it.
  it.each([
    ['a cancel while the start-up had failed', true, null, false],
    ['a folder chosen while a capture was saving', false, '/mnt/receipts', true],
  ] as const)('keeps a photo saved during the pick in the list after %s', async (_name, failedStart, answer, busyAtEnd) => {
    const h = harness();
    if (failedStart) h.overrides.recover = async () => { throw make_app_error('METADATA_CORRUPT', 'bad'); };
    await h.run.initialize();
    h.overrides.recover = undefined;
    const gate = hold();
    h.overrides.choose = async () => {
      await gate.promise;
      return answer;
    };
    const picking = h.run.chooseDirectory();
    await vi.advanceTimersByTimeAsync(0);
    h.recent.publish(record('/home/u/Pictures/TallMarsh/during.jpg', 'r-d', 1));
    if (busyAtEnd) h.overrides.captureBusy = () => true;
    gate.resolve();
    await picking;
    h.overrides.captureBusy = undefined;
    await vi.runAllTimersAsync();
    const photos = h.store.getState().recentPhotos as RecentPhotoRecord[];
    expect(photos.map((p) => p.absolutePath)).toContain('/home/u/Pictures/TallMarsh/during.jpg');
  });

  it('refuses to switch folders while a photo is being saved', async () => {
    const h = harness();
    await h.run.initialize();
    h.overrides.captureBusy = () => true;
    await h.run.chooseDirectory();
    expect(h.warnings.at(-1)?.message).toBe('照片儲存中，請稍後再切換資料夾');
  });
});

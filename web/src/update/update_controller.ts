// The update life cycle: whether updates are configured, an automatic check at most once a
// day and checks on request, the download on request, and an install only once the
// application's own work has drained (the caller's install preparation pauses it).
import type { Clock, TimerHandle } from '../platform/clock';
import type { StorageArea } from '../platform/local_storage';
import { AppIdentity } from '../settings/app_identity';
import type { UpdatePort, UpdateRelease } from './update_adapter';

export type UpdatePhase = 'initializing' | 'unavailable' | 'idle' | 'checking' | 'available' | 'latest' |
  'downloading' | 'ready' | 'installing' | 'waiting' | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  currentVersion: string;
  version: string | null;
  notes: string;
  received: number;
  total: number | null;
  message: string;
  dismissed: boolean;
  downloaded: boolean;
}

export type UpdateListener = (state: UpdateState) => void;
/** Pauses the application for the installer; answers the restore, or null when it did not pause. */
export type InstallPreparation = () => Promise<(() => void | Promise<void>) | null>;

export const AUTOMATIC_CHECK_PERIOD_MS = 86400000;
export const AUTOMATIC_CHECK_TICK_MS = 60000;
export const WAITING_POLL_MS = 1000;

export const UpdateMessages = {
  infoFailed: '無法讀取更新設定，請重新啟動應用程式後再試。',
  configured: '每隔 24 小時自動檢查，也可手動檢查更新。',
  notConfigured: '此版本尚未啟用線上更新，請向發行者取得新版。',
  notSupported: '此版本不提供應用程式內更新，請向發行者取得新版。',
  checking: '正在檢查更新…',
  found: '發現新版本 ',
  latest: '目前已是最新版本。',
  checkFailed: '檢查更新失敗，請確認網路連線後重試。',
  downloading: '正在下載並驗證更新…',
  downloaded: '更新已下載並通過驗證，可安裝並重新啟動。',
  downloadFailed: '下載或驗證更新失敗，原版本仍可使用。請重新下載。',
  preparing: '正在準備安裝，請稍候…',
  launching: '正在啟動安裝程式，應用程式將關閉。',
  launched: '安裝程式已啟動；如應用程式仍開啟，請依安裝提示操作。',
  installFailed: '無法啟動安裝程式，可稍後重試。原有檔案與設定會保留。',
  restoreFailed: '安裝準備未完成，請重新啟動應用程式以恢復工作。',
  waiting: '拍攝、辨識或上傳尚未完成，工作完成後可再次確認安裝。',
  drained: '工作已完成，請確認安裝並重新啟動。',
} as const;

export function initial_update_state(): UpdateState {
  return {
    phase: 'initializing', currentVersion: '', version: null, notes: '', received: 0, total: null, message: '',
    dismissed: false, downloaded: false,
  };
}

export interface UpdateControllerDeps {
  port: UpdatePort;
  clock: Clock;
  storage: StorageArea | null;
  isBusy: () => boolean;
  prepareInstall: InstallPreparation;
}

export class UpdateController {
  private state = initial_update_state();
  private readonly listeners = new Set<UpdateListener>();
  private release: UpdateRelease | null = null;
  private started = false;
  private disposed = false;
  private configured = false;
  private operating = false;
  private checkTimer: TimerHandle | null = null;
  private waitTimer: TimerHandle | null = null;
  private lastAutomaticCheck: number | null = null;

  constructor(private readonly deps: UpdateControllerDeps) {}

  getState(): UpdateState {
    return { ...this.state };
  }

  subscribe(listener: UpdateListener): () => void {
    this.listeners.add(listener);
    listener(this.getState());
    return () => { this.listeners.delete(listener); };
  }

  async start(): Promise<void> {
    if (this.started || this.disposed) return;
    this.started = true;
    let info;
    try {
      info = await this.deps.port.info();
    } catch {
      this.publish({ phase: 'unavailable', message: UpdateMessages.infoFailed });
      return;
    }
    if (this.disposed) return;
    this.configured = info.supported && info.configured;
    const message = this.configured ? UpdateMessages.configured
      : info.supported ? UpdateMessages.notConfigured : UpdateMessages.notSupported;
    this.publish({ currentVersion: info.version, phase: this.configured ? 'idle' : 'unavailable', message });
    if (!this.configured) return;
    this.lastAutomaticCheck = this.read_last_check();
    this.checkTimer = this.deps.clock.setInterval(() => { void this.check(false); }, AUTOMATIC_CHECK_TICK_MS);
    await this.check(false);
  }

  async check(manual = true): Promise<void> {
    if (this.disposed || !this.configured || this.operating || this.state.downloaded) return;
    if (!manual) {
      const now = this.deps.clock.now();
      const last = this.lastAutomaticCheck;
      if (last !== null && now >= last && now - last < AUTOMATIC_CHECK_PERIOD_MS) return;
      this.lastAutomaticCheck = now;
      this.write_last_check(now);
    }
    this.operating = true;
    this.publish({ phase: 'checking', message: UpdateMessages.checking, ...(manual ? { dismissed: false } : {}) });
    try {
      const release = await this.deps.port.check();
      if (this.disposed) {
        await close_quietly(release);
        return;
      }
      const previousVersion = this.state.version;
      await close_quietly(this.release);
      this.release = release;
      const version = release?.version ?? null;
      this.publish({
        phase: release ? 'available' : 'latest', version, notes: release?.body ?? '', received: 0, total: null,
        ...(manual || version !== previousVersion ? { dismissed: false } : {}),
        message: release ? UpdateMessages.found + release.version : UpdateMessages.latest,
      });
    } catch {
      this.publish({ phase: 'error', message: UpdateMessages.checkFailed, dismissed: !manual });
    } finally {
      await this.end_operation();
    }
  }

  dismiss(): void {
    this.publish({ dismissed: true });
  }

  async download(): Promise<void> {
    const release = this.release;
    if (this.disposed || this.operating || !release || this.state.downloaded) return;
    this.operating = true;
    this.publish({ phase: 'downloading', received: 0, total: null, dismissed: false, message: UpdateMessages.downloading });
    try {
      await release.download((received, total) => this.publish({ received, total }));
      this.publish({ phase: 'ready', downloaded: true, message: UpdateMessages.downloaded });
    } catch {
      this.publish({ phase: 'error', message: UpdateMessages.downloadFailed });
    } finally {
      await this.end_operation();
    }
  }

  async install(): Promise<void> {
    const release = this.release;
    if (this.disposed || this.operating || !release || !this.state.downloaded) return;
    if (this.deps.isBusy()) {
      this.wait_for_idle();
      return;
    }
    this.operating = true;
    this.publish({ phase: 'installing', dismissed: false, message: UpdateMessages.preparing });
    let restore: (() => void | Promise<void>) | null = null;
    let paused = false;
    try {
      restore = await this.deps.prepareInstall();
      paused = restore !== null;
      if (!this.disposed && paused) {
        this.publish({ message: UpdateMessages.launching });
        await release.install();
        this.publish({ phase: 'ready', message: UpdateMessages.launched });
      }
    } catch {
      this.publish({ phase: 'error', message: UpdateMessages.installFailed });
    }
    if (restore) {
      try {
        await restore();
      } catch {
        this.publish({ phase: 'error', message: UpdateMessages.restoreFailed });
      }
    }
    await this.end_operation();
    if (!paused && !this.disposed && this.state.phase === 'installing') this.wait_for_idle();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.deps.clock.clearInterval(this.checkTimer);
    this.deps.clock.clearInterval(this.waitTimer);
    this.checkTimer = null;
    this.waitTimer = null;
    this.listeners.clear();
    if (!this.operating) {
      void close_quietly(this.release);
      this.release = null;
    }
  }

  private wait_for_idle(): void {
    this.publish({ phase: 'waiting', dismissed: false, message: UpdateMessages.waiting });
    if (this.waitTimer !== null) return;
    this.waitTimer = this.deps.clock.setInterval(() => {
      if (this.deps.isBusy()) return;
      this.deps.clock.clearInterval(this.waitTimer);
      this.waitTimer = null;
      this.publish({ phase: 'ready', message: UpdateMessages.drained });
    }, WAITING_POLL_MS);
  }

  private async end_operation(): Promise<void> {
    this.operating = false;
    if (this.disposed) {
      await close_quietly(this.release);
      this.release = null;
    }
  }

  private publish(change: Partial<UpdateState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener(this.getState());
  }

  private read_last_check(): number | null {
    try {
      const text = this.deps.storage?.getItem(AppIdentity.lastAutomaticUpdateCheckKey) ?? null;
      if (text === null || text.trim() === '') return null;
      const value = Number(text);
      return Number.isFinite(value) && value >= 0 ? value : null;
    } catch {
      return null;
    }
  }

  private write_last_check(now: number): void {
    try {
      this.deps.storage?.setItem(AppIdentity.lastAutomaticUpdateCheckKey, String(now));
    } catch {
      // the period then counts from this page's start only
    }
  }
}

async function close_quietly(release: UpdateRelease | null): Promise<void> {
  if (!release) return;
  try {
    await release.close();
  } catch {
    // nothing left to free, or the shell is going away
  }
}

// Shows one notice at a time in the store: a notice with the same de-duplication key is
// updated in place, any other replaces it, and a timer clears it by level unless it was
// replaced meanwhile.
import type { AppError } from '../bridge/app_error';
import type { Clock, TimerHandle } from '../platform/clock';
import type { AppStateStore } from './app_state_store';
import { error_copy, type ErrorOperation, type NoticeAction, type StorageBackend } from './error_copy';
import type { Notice, NoticeLevel } from './notice';

export interface NoticeOptions {
  actions?: readonly NoticeAction[];
  dedupeKey?: string | null;
  durationMs?: number | null;
}

export type NoticeDurations = Record<NoticeLevel, number | null>;

export const DefaultNoticeDurations: Readonly<NoticeDurations> = { info: 4000, success: 6000, warning: 8000, error: null };

export class NotificationCenter {
  private nextId = 1;
  private timer: TimerHandle | null = null;
  private readonly durations: NoticeDurations;

  constructor(
    private readonly store: AppStateStore,
    private readonly clock: Clock,
    options: { durations?: Partial<NoticeDurations>; storageBackend?: StorageBackend } = {},
  ) {
    this.durations = { ...DefaultNoticeDurations, ...options.durations };
    this.storageBackend = options.storageBackend ?? 'unknown';
  }

  private storageBackend: StorageBackend;

  setStorageBackend(backend: StorageBackend): void {
    this.storageBackend = backend;
  }

  notifyInfo(message: string, options?: NoticeOptions): Notice {
    return this.publish('info', message, options);
  }

  notifySuccess(message: string, options?: NoticeOptions): Notice {
    return this.publish('success', message, options);
  }

  notifyWarning(message: string, options?: NoticeOptions): Notice {
    return this.publish('warning', message, options);
  }

  notifyError(error: AppError, options: { operation?: ErrorOperation } = {}): Notice {
    const copy = error_copy(error.code, this.storageBackend, options.operation ?? 'generic');
    const message = error.code === 'UNKNOWN' && typeof error.message === 'string' && error.message !== ''
      ? `${copy.message}（${error.message}）` : copy.message;
    return this.publish('error', message, { actions: copy.actions, dedupeKey: error.code, durationMs: null });
  }

  notifyRecoveryFailure(error: AppError, pickerAvailable: boolean): Notice {
    const copy = error_copy(error.code, this.storageBackend, 'recovery');
    const actions = pickerAvailable ? copy.actions : copy.actions.filter((a) => a.actionId !== 'choose-directory');
    return this.publish('warning', copy.message, { actions, dedupeKey: 'startup-recovery', durationMs: null });
  }

  dismissActive(): void {
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.store.setNotice(null);
  }

  /** Clears the shown notice only when it is the one with this key. */
  dismissKey(dedupeKey: string): void {
    if (this.store.getState().notice?.dedupeKey === dedupeKey) this.dismissActive();
  }

  dispose(): void {
    this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private publish(level: NoticeLevel, message: string, options: NoticeOptions = {}): Notice {
    const durationMs = options.durationMs !== undefined ? options.durationMs : this.durations[level];
    const actions = (options.actions ?? []).map((action) => ({ ...action }));
    const dedupeKey = options.dedupeKey ?? null;
    const current = this.store.getState().notice;
    const id = dedupeKey !== null && current !== null && current.dedupeKey === dedupeKey ? current.id : this.nextId++;
    const notice: Notice = { id, level, message, actions, createdAt: this.clock.now(), durationMs, dedupeKey };
    this.store.setNotice(notice);
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    if (typeof durationMs === 'number') {
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        if (this.store.getState().notice?.id === id) this.store.setNotice(null);
      }, durationMs);
    }
    return { ...notice, actions: actions.map((action) => ({ ...action })) };
  }
}

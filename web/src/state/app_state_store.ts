// The one observable state. Setters replace a branch with a new value; subscribers of
// branches get copies of the ones that changed, always in commit order, also when a
// subscriber itself commits.
import type { AppSettings } from '../settings/app_settings';
import {
  copy_branch, copy_state, initial_app_state, type AppState, type BranchName, type CameraConnection,
  type CameraDevice, type CaptureStateName, type DetectionStateName, type DuplicateAlert, type PermissionState,
  type StartupState, type StartupStatus,
} from './app_state';
import type { Notice } from './notice';

export type BranchListener = (changed: Partial<AppState>) => void;

interface Subscription {
  readonly branches: readonly BranchName[];
  readonly listener: BranchListener;
  active: boolean;
}

interface Delivery {
  readonly state: AppState;
  readonly changed: ReadonlySet<BranchName>;
  readonly subscribers: readonly Subscription[];
}

export class AppStateStore {
  private state: AppState;
  private readonly subscriptions: Subscription[] = [];
  private readonly deliveries: Delivery[] = [];
  private delivering = false;

  constructor(settings?: AppSettings) {
    this.state = initial_app_state(settings);
  }

  getState(): AppState {
    return copy_state(this.state);
  }

  getStartupStatus(): StartupStatus {
    return this.state.startup.status;
  }

  getReceiptDetection(): unknown {
    return copy_branch('receiptDetection', this.state.receiptDetection);
  }

  subscribeBranches(branches: readonly BranchName[], listener: BranchListener): () => void {
    const subscription: Subscription = { branches: [...branches], listener, active: true };
    this.subscriptions.push(subscription);
    return () => {
      subscription.active = false;
      const at = this.subscriptions.indexOf(subscription);
      if (at >= 0) this.subscriptions.splice(at, 1);
    };
  }

  setStartup(startup: StartupState): void {
    this.commit({ startup: structuredClone(startup) });
  }

  setOcrSelectionPending(pending: boolean): void {
    if (this.state.ocrSelectionPending !== pending) this.commit({ ocrSelectionPending: pending });
  }

  setPermission(permission: PermissionState): void {
    this.commit({ permission });
  }

  setCameraConnection(connection: CameraConnection): void {
    this.commit({ camera: { ...this.state.camera, connection } });
  }

  setDevices(devices: readonly CameraDevice[], selectedDeviceId?: string | null): void {
    const list = devices.map((device) => ({ ...device }));
    const current = this.state.camera.selectedDeviceId;
    const selected = selectedDeviceId !== undefined ? selectedDeviceId
      : current !== null && list.some((device) => device.deviceId === current) ? current : null;
    this.commit({ camera: { ...this.state.camera, devices: list, selectedDeviceId: selected } });
  }

  setSelectedDevice(deviceId: string | null): void {
    this.commit({ camera: { ...this.state.camera, selectedDeviceId: deviceId } });
  }

  /** An omitted value keeps the current one; null clears it. */
  setDetectionState(state: DetectionStateName, metrics?: unknown, liveMetrics?: unknown): void {
    const next = { ...this.state.detection, state };
    if (metrics !== undefined) next.metrics = structuredClone(metrics);
    if (liveMetrics !== undefined) next.liveMetrics = structuredClone(liveMetrics);
    this.commit({ detection: next });
  }

  setDetectionEnabled(enabled: boolean): void {
    this.commit({ detection: { ...this.state.detection, enabled } });
  }

  setReceiptDetection(detection: unknown): void {
    this.commit({ receiptDetection: copy_branch('receiptDetection', detection) });
  }

  /** Capturing or saving needs a connected camera; false when refused. */
  setCaptureState(state: CaptureStateName): boolean {
    if (state !== 'idle' && this.state.camera.connection !== 'connected') return false;
    this.commit({ capture: { ...this.state.capture, state } });
    return true;
  }

  setCaptureResult(result: unknown): void {
    this.commit({ capture: copy_branch('capture', { ...this.state.capture, lastResult: result }) });
  }

  setCaptureError(error: unknown): void {
    this.commit({ capture: copy_branch('capture', { ...this.state.capture, lastError: error }) });
  }

  setOcrBacklog(backlog: AppState['ocrBacklog']): void {
    const current = this.state.ocrBacklog;
    if (current.pending === backlog.pending && current.running === backlog.running && current.failed === backlog.failed) return;
    this.commit({ ocrBacklog: { pending: backlog.pending, running: backlog.running, failed: backlog.failed } });
  }

  setRecentPhotos(photos: readonly unknown[]): void {
    this.commit({ recentPhotos: copy_branch('recentPhotos', [...photos]) });
  }

  setSettings(settings: AppSettings): void {
    this.commit({ settings: copy_branch('settings', settings) });
  }

  setNotice(notice: Notice | null): void {
    this.commit({ notice: copy_branch('notice', notice) });
  }

  setDuplicateAlerts(alerts: readonly DuplicateAlert[]): void {
    this.commit({ duplicateAlerts: copy_branch('duplicateAlerts', [...alerts]) });
  }

  setRealtimeUpload(value: unknown): void {
    this.commit({ realtimeUpload: copy_branch('realtimeUpload', value) });
  }

  setUploadPauseAlert(count: number | null): void {
    this.commit({ uploadPauseAlert: count });
  }

  setDuplicateHighlight(highlight: AppState['duplicateHighlight']): void {
    this.commit({ duplicateHighlight: copy_branch('duplicateHighlight', highlight) });
  }

  setAuth(auth: AppState['auth']): void {
    this.commit({ auth: { ...auth } });
  }

  private commit(change: Partial<AppState>): void {
    const next = { ...this.state, ...change };
    if (this.subscriptions.length > 0) {
      const changed = new Set<BranchName>();
      for (const name of Object.keys(change) as BranchName[]) {
        if (next[name] !== this.state[name]) changed.add(name);
      }
      this.deliveries.push({ state: next, changed, subscribers: [...this.subscriptions] });
    }
    this.state = next;
    this.deliver();
  }

  private deliver(): void {
    if (this.delivering) return;
    this.delivering = true;
    let firstError: { error: unknown } | null = null;
    try {
      for (let delivery = this.deliveries.shift(); delivery; delivery = this.deliveries.shift()) {
        for (const subscription of delivery.subscribers) {
          if (!subscription.active) continue;
          const changed: Partial<Record<BranchName, unknown>> = {};
          let any = false;
          for (const name of subscription.branches) {
            if (!delivery.changed.has(name)) continue;
            changed[name] = copy_branch(name, delivery.state[name] as never);
            any = true;
          }
          if (!any) continue;
          try {
            subscription.listener(changed as Partial<AppState>);
          } catch (error) {
            firstError ??= { error };
          }
        }
      }
    } finally {
      this.delivering = false;
    }
    if (firstError) throw firstError.error;
  }
}

// The camera buttons and the camera list: asking for permission, opening the preferred camera,
// switching, turning the camera off and rescanning. Every request makes the ones before it
// obsolete, so a slow earlier request can neither show its error nor undo a later choice.
import { make_app_error, to_app_error } from "../bridge/app_error";
import type { CameraDeviceManager, DeviceListing } from "../camera/camera_device_manager";
import { settle_permission_request, type CameraPermissionProbe } from "../camera/camera_permission_probe";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import type { AppSettings } from "../settings/app_settings";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";

export const PERMISSION_UNAVAILABLE_TEXT = "攝影機權限無法使用，請在系統設定中允許後重試";
export const CAMERA_CHANGED_TEXT = "上次使用的攝影機已變更，已切換到目前可用的攝影機";

export interface CameraIntentHost {
  readonly ready: boolean;
  /**
   * Starts a camera request: makes every earlier one obsolete, stops sampling and resets the
   * detectors and the coordinator for the camera change. Answers whether this request is still
   * the current one.
   */
  beginCameraRequest(): () => boolean;
  clearCameraFraming(): void;
}

export interface CameraIntentDependencies {
  store: Pick<AppStateStore, "getState" | "setPermission">;
  notifications: Pick<NotificationCenter, "notifySuccess" | "notifyWarning" | "notifyError">;
  settings: { getSettings(): AppSettings };
  permission: Pick<CameraPermissionProbe, "request" | "retry">;
  devices: Pick<CameraDeviceManager,
    "connectPreferred" | "startListing" | "switchTo" | "disable" | "rescanAndRecover" | "getSelectedDeviceId">;
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

export class CameraIntents {
  constructor(
    private readonly host: CameraIntentHost,
    private readonly deps: CameraIntentDependencies,
  ) {}

  /** The enable-camera button. */
  reconnect(): Promise<void> {
    return this.openCamera(false);
  }

  retryPermission(): Promise<void> {
    return this.openCamera(true);
  }

  async openCamera(retry: boolean): Promise<void> {
    if (!this.host.ready) return;
    const { deps } = this;
    const current = this.host.beginCameraRequest();
    let listing: DeviceListing | undefined;
    if (deps.store.getState().permission !== "granted") {
      // The probe waits for the platform's device monitor, and the list then waited for the probe;
      // listing opens no camera, so it runs meanwhile. Nothing is opened before the probe grants.
      listing = deps.devices.startListing();
      const { state, error } = await settle_permission_request(deps.permission, retry, current);
      if (error !== null && current()) deps.notifications.notifyError(error);
      if (!current()) return;
      deps.store.setPermission(state);
      deps.log(`權限狀態：${state}`);
      deps.runtimeLog({ event: "camera", phase: "info", stage: "permission", reason: state });
      if (state !== "granted") {
        if (state === "denied" || state === "restricted") {
          deps.notifications.notifyError(make_app_error("PERMISSION_DENIED", PERMISSION_UNAVAILABLE_TEXT));
        }
        return;
      }
    }
    if (!current()) return;
    const saved = deps.settings.getSettings().selectedCameraId;
    try {
      await deps.devices.connectPreferred(saved, { preferUsbOrDeskView: true, ...(listing ? { listing } : {}) });
      if (current() && saved !== null && deps.devices.getSelectedDeviceId() !== saved) {
        deps.notifications.notifyWarning(CAMERA_CHANGED_TEXT);
      }
    } catch (error) {
      if (current()) deps.notifications.notifyError(to_app_error(error, "連線攝影機失敗"));
    }
  }

  /** The camera list; null is the user turning the camera off. */
  async selectCamera(deviceId: string | null): Promise<void> {
    if (!this.host.ready) return;
    const current = this.host.beginCameraRequest();
    if (deviceId === null) {
      this.host.clearCameraFraming();
      this.deps.devices.disable();
      this.deps.log("攝影機已由使用者關閉");
      this.deps.runtimeLog({ event: "camera", phase: "info", stage: "disabled" });
      return;
    }
    try {
      await this.deps.devices.switchTo(deviceId);
    } catch (error) {
      if (current()) this.deps.notifications.notifyError(to_app_error(error, "切換攝影機失敗"));
    }
  }

  /**
   * The notice action "switch-camera-device" after the open camera vanished: the user agreed to
   * any available camera, so neither the saved one nor only USB or Desk View cameras.
   */
  async switchToAvailableCamera(): Promise<void> {
    if (!this.host.ready) return;
    const current = this.host.beginCameraRequest();
    try {
      await this.deps.devices.connectPreferred(null, { preferUsbOrDeskView: false });
      if (current()) this.deps.notifications.notifySuccess("已切換到可用攝影機");
    } catch (error) {
      if (current()) this.deps.notifications.notifyError(to_app_error(error, "切換攝影機失敗"));
    }
  }

  async rescan(): Promise<void> {
    if (!this.host.ready) return;
    try {
      await this.deps.devices.rescanAndRecover();
      if (this.deps.store.getState().camera.connection === "no-device") {
        this.deps.notifications.notifyError(make_app_error("NO_CAMERA", "未偵測到可用攝影機"));
      }
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, "重新掃描失敗"));
    }
  }
}

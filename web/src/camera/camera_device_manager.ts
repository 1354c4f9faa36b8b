// Finds and opens the camera, follows its connection state and notices when the open
// camera vanishes. Overlapping requests are settled by generation counters: the newest
// wins, older ones fail as superseded (their late streams released) or return quietly.
import { make_app_error, to_app_error, type AppError } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import { choose_preferred_device, type CameraDevice } from "./device_preference";
import {
  platform_error_name,
  release_stream,
  type CameraConstraints,
  type CameraMediaSource,
  type CameraStream,
  type MediaDeviceRecord,
} from "./media_types";

/** A device list being read, from `startListing`. */
export type DeviceListing = Promise<CameraDevice[]>;

export type CameraConnection = "idle" | "enumerating" | "connecting" | "connected" | "disconnected" | "no-device" | "error";

export interface CameraManagerCallbacks {
  onStateChange?: (connection: CameraConnection) => void;
  onDevices?: (devices: CameraDevice[]) => void;
  onSelectedDeviceChange?: (deviceId: string | null) => void;
  onError?: (error: AppError) => void;
  onStream?: (stream: CameraStream | null) => void;
}

const OPEN_TIMEOUT_MS = 15_000;
/** The frame rate asked of a camera. */
export const REQUESTED_FRAME_RATE = 5;
const ENUMERATE_TIMEOUT_MS = 10_000;

export function camera_request(deviceId: string | null): CameraConstraints {
  return {
    audio: false,
    video: {
      width: { ideal: 2592 },
      height: { ideal: 1944 },
      frameRate: { ideal: REQUESTED_FRAME_RATE },
      ...(deviceId !== null ? { deviceId: { exact: deviceId } } : {}),
    },
  };
}

function superseded(): AppError {
  return make_app_error("CAMERA_DISCONNECTED", "攝影機請求已由較新的選擇取代");
}

function to_camera_devices(records: readonly MediaDeviceRecord[]): CameraDevice[] {
  return records
    .filter((r) => r.kind === "videoinput")
    .map((r) => ({
      deviceId: r.deviceId,
      label: r.label,
      kind: "videoinput" as const,
      ...(typeof r.groupId === "string" && r.groupId !== "" ? { groupId: r.groupId } : {}),
    }));
}

export class CameraDeviceManager {
  private generation = 0;
  private scanGeneration = 0;
  private state: CameraConnection = "idle";
  private stream: CameraStream | null = null;
  private selectedDeviceId: string | null = null;
  private devices: CameraDevice[] = [];
  private unwatch: (() => void) | null = null;

  constructor(
    private readonly media: CameraMediaSource,
    private readonly clock: Clock,
    private readonly callbacks: CameraManagerCallbacks = {},
  ) {}

  getState(): CameraConnection {
    return this.state;
  }

  getCurrentStream(): CameraStream | null {
    return this.stream;
  }

  getSelectedDeviceId(): string | null {
    return this.selectedDeviceId;
  }

  getDevices(): CameraDevice[] {
    return this.devices.map((d) => ({ ...d }));
  }

  /**
   * Starts reading the device list for a `connectPreferred` that follows (its `listing`), so that
   * the list need not wait for what comes before that call. Nothing is published or opened here;
   * a failure is the failure of the call that takes the listing.
   */
  startListing(): DeviceListing {
    const listing = this.list_devices();
    listing.catch(() => undefined);
    return listing;
  }

  async connectPreferred(
    saved: string | null,
    options: { preferUsbOrDeskView: boolean; listing?: DeviceListing },
  ): Promise<CameraStream> {
    this.generation += 1;
    const generation = this.generation;
    const scan = this.scanGeneration;
    this.set_state("enumerating");
    let devices: CameraDevice[];
    try {
      const listing = options.listing ?? this.list_devices();
      devices = await with_timeout(this.clock, listing, ENUMERATE_TIMEOUT_MS, "CAMERA_TIMEOUT", "列舉攝影機等候逾時");
    } catch (error) {
      if (generation !== this.generation) throw superseded();
      throw this.raise(to_app_error(error, "列舉攝影機裝置失敗"), "error");
    }
    if (generation !== this.generation) throw superseded();
    if (scan === this.scanGeneration) this.publish(devices);
    if (generation !== this.generation) throw superseded();

    const chosen = choose_preferred_device(devices, saved, options.preferUsbOrDeskView);
    if (chosen === null) {
      if (options.preferUsbOrDeskView && devices.length > 0) {
        throw this.raise(
          make_app_error("CAMERA_NEEDS_MANUAL_SELECTION", "首次開啟僅支援 USB 或 Desk View 攝影機，請選擇合適設備後重新連線"),
          "disconnected",
        );
      }
      throw this.raise(make_app_error("NO_CAMERA", "未偵測到可用攝影機"), "no-device");
    }
    return this.open(chosen.deviceId, generation, false);
  }

  switchTo(deviceId: string): Promise<CameraStream> {
    this.generation += 1;
    return this.open(deviceId, this.generation, true);
  }

  connect(deviceId: string | null): Promise<CameraStream> {
    this.generation += 1;
    return this.open(deviceId, this.generation, false);
  }

  async enumerate(): Promise<CameraDevice[]> {
    const remembered = this.state;
    const scan = this.begin_scan();
    const devices = await this.scan_devices(scan, "列舉攝影機裝置失敗");
    if (devices !== null && this.is_scan_current(scan)) this.restore_state(remembered);
    return devices ?? [];
  }

  async rescanAndRecover(): Promise<null> {
    await this.media.refreshDevices?.();
    const remembered = this.state;
    const scan = this.begin_scan();
    const devices = await this.scan_devices(scan, "重新掃描攝影機裝置失敗");
    if (devices === null || !this.is_scan_current(scan)) return null;
    const stream = this.stream;
    if (stream === null || devices.some((d) => d.deviceId === this.selectedDeviceId)) {
      this.restore_state(remembered);
      return null;
    }
    this.release_current();
    if (devices.length === 0) {
      this.report(make_app_error("NO_CAMERA", "原攝影機已斷線，目前沒有其他可用設備"), "no-device");
    } else {
      this.report(make_app_error("CAMERA_DISCONNECTED", "原攝影機已斷線，等待使用者確認是否切換設備"), "disconnected");
    }
    return null;
  }

  disconnect(): void {
    this.generation += 1;
    const had = this.stream !== null;
    this.release_current();
    if (!had) this.callbacks.onStream?.(null);
    this.set_state("disconnected");
  }

  disable(): void {
    this.generation += 1;
    this.release_current();
    this.set_state("disconnected");
  }

  startDeviceWatch(): void {
    if (this.unwatch !== null) return;
    this.unwatch = this.media.onDeviceChange(() => {
      this.rescanAndRecover().catch(() => {});
    });
  }

  stopDeviceWatch(): void {
    const unwatch = this.unwatch;
    this.unwatch = null;
    unwatch?.();
  }

  private async open(deviceId: string | null, generation: number, isSwitch: boolean): Promise<CameraStream> {
    const check = () => {
      if (generation !== this.generation) throw superseded();
    };
    check();
    this.release_current();
    check();
    this.set_state("connecting");
    let stream: CameraStream;
    try {
      stream = await with_timeout(this.clock, 
        this.media.getUserMedia(camera_request(deviceId)),
        OPEN_TIMEOUT_MS,
        "CAMERA_TIMEOUT",
        "開啟攝影機等候逾時",
        (late) => release_stream(this.media, late),
      );
    } catch (error) {
      check();
      throw this.raise(this.classify_open_failure(error, isSwitch), this.state_after_failure(error, isSwitch));
    }
    if (generation !== this.generation) {
      release_stream(this.media, stream);
      throw superseded();
    }
    this.stream = stream;
    this.selectedDeviceId = deviceId ?? stream.getTracks()[0]?.getSettings?.().deviceId ?? null;
    this.set_state("connected");
    check();
    this.callbacks.onStream?.(stream);
    check();
    this.callbacks.onSelectedDeviceChange?.(this.selectedDeviceId);
    return stream;
  }

  private classify_open_failure(error: unknown, isSwitch: boolean): AppError {
    const name = platform_error_name(error);
    if (name === "NotFoundError") return make_app_error("NO_CAMERA", "未偵測到可用攝影機", error);
    if (name === "NotAllowedError") return make_app_error("PERMISSION_DENIED", "攝影機權限遭拒", error);
    if (isSwitch) {
      return make_app_error(
        "CAMERA_DISCONNECTED",
        "切換攝影機失敗，已停止舊攝影機連線",
        to_app_error(error, "攝影機連線失敗"),
      );
    }
    return to_app_error(error, "攝影機連線失敗");
  }

  private state_after_failure(error: unknown, isSwitch: boolean): CameraConnection {
    const name = platform_error_name(error);
    if (name === "NotFoundError") return "no-device";
    if (name === "NotAllowedError") return "error";
    return isSwitch ? "disconnected" : "error";
  }

  private async list_devices(): Promise<CameraDevice[]> {
    return to_camera_devices(await this.media.enumerateDevices());
  }

  private begin_scan(): { scan: number; generation: number } {
    this.scanGeneration += 1;
    const token = { scan: this.scanGeneration, generation: this.generation };
    this.set_state("enumerating");
    return token;
  }

  private is_scan_current(token: { scan: number; generation: number }): boolean {
    return token.scan === this.scanGeneration && token.generation === this.generation;
  }

  /** The published list, or null when the scan was superseded. */
  private async scan_devices(token: { scan: number; generation: number }, fallback: string): Promise<CameraDevice[] | null> {
    let devices: CameraDevice[];
    try {
      devices = await with_timeout(this.clock, this.list_devices(), ENUMERATE_TIMEOUT_MS, "CAMERA_TIMEOUT", "列舉攝影機等候逾時");
    } catch (error) {
      if (!this.is_scan_current(token)) return null;
      throw this.raise(to_app_error(error, fallback), "error");
    }
    if (!this.is_scan_current(token)) return null;
    this.publish(devices);
    return devices;
  }

  // Only the scan's own "enumerating" is undone: an opening that ended meanwhile set the true state.
  private restore_state(remembered: CameraConnection): void {
    if (this.state !== "enumerating") return;
    this.set_state(remembered === "enumerating" ? "idle" : remembered);
  }

  private publish(devices: CameraDevice[]): void {
    this.devices = devices.map((d) => ({ ...d }));
    this.callbacks.onDevices?.(this.getDevices());
  }

  private release_current(): void {
    const stream = this.stream;
    if (stream === null) return;
    this.stream = null;
    release_stream(this.media, stream);
    this.callbacks.onStream?.(null);
  }

  private set_state(state: CameraConnection): void {
    if (this.state === state) return;
    this.state = state;
    this.callbacks.onStateChange?.(state);
  }

  /** Sets the state, hands the error to onError and returns it for throwing. */
  private raise(error: AppError, state: CameraConnection): AppError {
    this.set_state(state);
    this.callbacks.onError?.(error);
    return error;
  }

  private report(error: AppError, state: CameraConnection): void {
    this.raise(error, state);
  }
}

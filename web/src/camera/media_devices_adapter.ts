// A thin adapter over the platform's media devices that fails clearly where they are missing.
import { make_app_error } from "../bridge/app_error";
import type { CameraConstraints, CameraMediaSource, CameraStream, MediaDeviceRecord } from "./media_types";

export interface PlatformMediaDevices {
  getUserMedia?(constraints: CameraConstraints): Promise<CameraStream>;
  enumerateDevices?(): Promise<MediaDeviceRecord[]>;
  addEventListener?(type: "devicechange", listener: () => void): void;
  removeEventListener?(type: "devicechange", listener: () => void): void;
}

export class MediaDevicesAdapter implements CameraMediaSource {
  constructor(private readonly devices: PlatformMediaDevices | null | undefined) {}

  getUserMedia(constraints: CameraConstraints): Promise<CameraStream> {
    const devices = this.devices;
    if (devices === null || devices === undefined || typeof devices.getUserMedia !== "function") {
      return Promise.reject(
        make_app_error("UNKNOWN", "目前環境不支援攝影機存取（navigator.mediaDevices.getUserMedia 無法使用）"),
      );
    }
    return devices.getUserMedia(constraints);
  }

  enumerateDevices(): Promise<MediaDeviceRecord[]> {
    const devices = this.devices;
    if (devices === null || devices === undefined || typeof devices.enumerateDevices !== "function") {
      return Promise.reject(make_app_error("UNKNOWN", "目前環境不支援列舉攝影機裝置（navigator.mediaDevices 無法使用）"));
    }
    return devices.enumerateDevices();
  }

  onDeviceChange(listener: () => void): () => void {
    const devices = this.devices;
    if (
      devices === null ||
      devices === undefined ||
      typeof devices.addEventListener !== "function" ||
      typeof devices.removeEventListener !== "function"
    ) {
      return () => {};
    }
    devices.addEventListener("devicechange", listener);
    return () => devices.removeEventListener?.("devicechange", listener);
  }
}

// Which camera opens without the user choosing: the saved one, else a USB or Desk View
// camera. A built-in webcam or a test video is only ever opened when the user picks it.

export interface CameraDevice {
  deviceId: string;
  label: string;
  kind: "videoinput";
  groupId?: string;
}

const USB_LABEL = /\busb\b/i;
const DESK_VIEW_LABEL = /desk\s*view/i;
/** Virtual cameras that play test videos; their label is free text the user controls. */
export const TEST_VIDEO_DEVICE_PREFIX = "test-video:";

function is_test_video(device: CameraDevice): boolean {
  return device.deviceId.startsWith(TEST_VIDEO_DEVICE_PREFIX);
}

export function choose_preferred_device(
  devices: readonly CameraDevice[],
  savedDeviceId: string | null,
  preferUsbOrDeskView: boolean,
): CameraDevice | null {
  const saved = savedDeviceId === null ? undefined : devices.find((d) => d.deviceId === savedDeviceId);
  if (saved !== undefined) return saved;
  if (!preferUsbOrDeskView) return devices[0] ?? null;
  const physical = devices.filter((d) => !is_test_video(d));
  return physical.find((d) => USB_LABEL.test(d.label)) ?? physical.find((d) => DESK_VIEW_LABEL.test(d.label)) ?? null;
}

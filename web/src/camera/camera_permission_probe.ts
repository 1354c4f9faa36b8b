// Asks once for any camera to learn the permission state, releasing the stream at once.
import { to_app_error, type AppError } from "../bridge/app_error";
import { with_timeout } from "../bridge/with_timeout";
import type { Clock } from "../platform/clock";
import { platform_error_name, release_stream, type CameraMediaSource } from "./media_types";

export type PermissionState = "unknown" | "requesting" | "granted" | "denied" | "restricted";

const PROBE_TIMEOUT_MS = 30_000;

export class CameraPermissionProbe {
  private state: PermissionState = "unknown";

  constructor(
    private readonly media: CameraMediaSource,
    private readonly clock: Clock,
    private readonly onStateChange: (state: PermissionState) => void = () => {},
  ) {}

  getState(): PermissionState {
    return this.state;
  }

  retry(isCurrent: () => boolean = () => true): Promise<PermissionState> {
    return this.request(isCurrent);
  }

  async request(isCurrent: () => boolean = () => true): Promise<PermissionState> {
    if (!isCurrent()) return this.state;
    this.store("requesting", isCurrent);
    if (!isCurrent()) return "requesting";
    let result: PermissionState;
    try {
      const stream = await with_timeout(
        this.clock,
        this.media.getUserMedia({ video: true, audio: false }),
        PROBE_TIMEOUT_MS,
        "CAMERA_TIMEOUT",
        "等候攝影機權限逾時，請確認權限提示",
        (late) => release_stream(this.media, late),
      );
      release_stream(this.media, stream);
      result = "granted";
    } catch (error) {
      const name = platform_error_name(error);
      if (name === "NotAllowedError") result = "denied";
      else if (name === "NotFoundError" || name === "OverconstrainedError") result = "granted";
      else if (name === "SecurityError") result = "restricted";
      else {
        this.store("unknown", isCurrent);
        throw to_app_error(error, "請求攝影機權限時發生未知錯誤");
      }
    }
    this.store(result, isCurrent);
    return result;
  }

  private store(state: PermissionState, isCurrent: () => boolean): void {
    if (!isCurrent() || this.state === state) return;
    this.state = state;
    this.onStateChange(state);
  }
}

/**
 * The permission to record after a probe request. A failure the probe could not classify
 * (a busy camera, a time-out) tells nothing about the user's permission: it stays
 * "unknown", and only the mapped error is shown, never the advice to change settings.
 */
export async function settle_permission_request(
  probe: Pick<CameraPermissionProbe, "request" | "retry">,
  retry: boolean,
  isCurrent: () => boolean,
): Promise<{ state: PermissionState; error: AppError | null }> {
  try {
    const state = retry ? await probe.retry(isCurrent) : await probe.request(isCurrent);
    return { state, error: null };
  } catch (error) {
    return { state: "unknown", error: to_app_error(error, "請求攝影機權限失敗") };
  }
}

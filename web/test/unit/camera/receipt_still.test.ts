import { describe, expect, it } from "vitest";
import { ReceiptStillCapture, still_diagnostic_text } from "../../../src/camera/receipt_still";
import type { PreviewVideo } from "../../../src/camera/preview_video";
import type { CameraStream } from "../../../src/camera/media_types";
import { FakeStream, FakeTrack } from "../../support/fake_media";
import { system_clock } from "../../../src/platform/clock";

function preview_of(stream: CameraStream | null): PreviewVideo {
  return {
    muted: true, playsInline: true, autoplay: true, srcObject: stream, readyState: 4, videoWidth: 640, videoHeight: 480, currentTime: 0,
    style: { transform: "" }, addEventListener: () => {}, removeEventListener: () => {},
    requestVideoFrameCallback: (cb) => (queueMicrotask(cb), 1),
  };
}

describe("ReceiptStillCapture", () => {
  function setup() {
    let current: CameraStream | null = null;
    const still = new ReceiptStillCapture({
      currentStream: () => current,
      isRunning: () => true,
      captureFrame: async (video) => ({ bytes: new Uint8Array(1), width: video.videoWidth, height: video.videoHeight, mimeType: "image/jpeg", capturedAt: "" }),
      createAbortController: () => new AbortController(),
      clock: system_clock,
      animationFrames: { request: (cb) => setTimeout(cb, 0), cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      onDiagnostic: () => {},
    });
    const set = (stream: CameraStream | null) => {
      current = stream;
      still.onStream(stream);
    };
    return { still, set };
  }

  it("takes a still of the stream the preview shows", async () => {
    const { still, set } = setup();
    const stream = new FakeStream(new FakeTrack("usb", 640, 480, null));
    set(stream);
    await expect(still.capture(preview_of(stream))).resolves.toMatchObject({ width: 640, height: 480 });
  });

  it("refuses when the preview shows another stream or there is none", async () => {
    const { still, set } = setup();
    await expect(still.capture(preview_of(null))).rejects.toMatchObject({ code: "CAMERA_DISCONNECTED" });
    set(new FakeStream(new FakeTrack("usb", 640, 480, null)));
    await expect(still.capture(preview_of(new FakeStream(new FakeTrack("other"))))).rejects.toMatchObject({ message: "攝影機連線已變更，請重新拍照" });
  });

  it("a stream change during the still aborts it", async () => {
    const { still, set } = setup();
    const stream = new FakeStream(new FakeTrack("usb", 640, 480, null));
    set(stream);
    const video = preview_of(stream);
    video.requestVideoFrameCallback = () => 1;
    const taking = still.capture(video);
    set(null);
    await expect(taking).rejects.toMatchObject({ code: "CAMERA_DISCONNECTED" });
  });

  it("words the diagnostics as notices", () => {
    expect(still_diagnostic_text({ kind: "preview-restore-failed" })).toBe("攝影機預覽尺寸無法還原，請重新開啟攝影機");
    expect(still_diagnostic_text({ kind: "resolution-fallback", requested: { width: 2592, height: 1944 }, actual: { width: 640, height: 480 } })).toBe("攝影機使用目前可用尺寸 640 × 480 拍照");
  });
});

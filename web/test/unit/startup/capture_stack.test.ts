// The capture side as the application wires it: a plain photo (no receipt framed) goes through
// the same still capture as a receipt, so a frame the platform painted nothing of is retried.
import { describe, expect, it, vi } from 'vitest';
import { FrameCapture } from '../../../src/camera/frame_capture';
import type { CapturedFrame } from '../../../src/camera/frame_sample';
import { ReceiptStillCapture } from '../../../src/camera/receipt_still';
import { system_clock } from '../../../src/platform/clock';
import { default_settings } from '../../../src/settings/app_settings';
import type { AppVideo } from '../../../src/startup/camera_stack';
import { build_capture_stack, type CaptureStackDeps } from '../../../src/startup/capture_stack';
import { FakeStream, FakeTrack, SamplerCanvas } from '../../support/fake_media';

/** Paints nothing for the first `blanks` draws, then a frame. */
class LateCanvas extends SamplerCanvas {
  constructor(private readonly blanks: number) {
    super();
  }

  override getContext() {
    const context = super.getContext();
    return {
      ...context,
      drawImage: (): undefined => {
        context.drawImage();
        this.pixel = this.draws > this.blanks ? [200, 200, 200, 255] : [0, 0, 0, 0];
      },
    };
  }
}

function plain_capture(blanks: number) {
  const stream = new FakeStream(new FakeTrack('usb', 640, 480, null));
  const video = {
    muted: true, playsInline: true, autoplay: true, srcObject: stream, readyState: 4, videoWidth: 640, videoHeight: 480,
    currentTime: 0, style: { transform: '' }, addEventListener: () => {}, removeEventListener: () => {},
    requestVideoFrameCallback: (callback: () => void) => (queueMicrotask(callback), 1),
  } as unknown as AppVideo;
  const canvas = new LateCanvas(blanks);
  const frameCapture = new FrameCapture(() => canvas, system_clock);
  const still = new ReceiptStillCapture({
    currentStream: () => stream, isRunning: () => true, captureFrame: (source) => frameCapture.capture(source),
    createAbortController: () => new AbortController(), clock: system_clock,
    animationFrames: { request: (callback) => setTimeout(callback, 0), cancel: (handle) => clearTimeout(handle as number) },
    onDiagnostic: () => {},
  });
  still.onStream(stream);
  const saved: CapturedFrame[] = [];
  const deps = {
    core: {
      store: { setCaptureState: () => {} }, settings: { getSettings: () => default_settings() },
      log: { record: () => {} }, tracker: { start: () => ({ operationId: 'op', finish: () => {} }) },
    },
    clock: system_clock,
    video,
    camera: { devices: { getCurrentStream: () => stream }, still, stability: { markCaptured: vi.fn(), reset: vi.fn() } },
    receipts: { photos: { save: async (frame: CapturedFrame) => { saved.push(frame); return { absolutePath: '/p/a.jpg' }; } }, pipeline: {} },
  } as unknown as CaptureStackDeps;
  const { coordinator } = build_capture_stack(deps);
  return { coordinator, saved, canvas };
}

describe('a plain photo', () => {
  it.each([
    ['two frames that drew nothing are skipped for the third', 2, 'saved'],
    ['three frames that drew nothing fail it', 3, 'failed'],
  ] as const)('%s', async (_name, blanks, status) => {
    const { coordinator, saved, canvas } = plain_capture(blanks);
    const outcome = await coordinator.requestManualCapture();
    expect(outcome.status).toBe(status);
    expect(canvas.draws).toBe(3);
    if (status === 'saved') expect(saved).toHaveLength(1);
    else expect(outcome.error).toMatchObject({ code: 'CAMERA_CONSTRAINT_FAILED', message: '攝影機未提供更新影格，請重試拍照' });
  });
});

// The camera side as the application wires it: the manager's callbacks write the store, the log
// and the notices and save the chosen camera; the test videos write their "test_video" records,
// and a playback that breaks shows its error and lets the camera go.
import { describe, expect, it } from 'vitest';
import type { AppError } from '../../../src/bridge/app_error';
import type { LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import { system_clock } from '../../../src/platform/clock';
import { page_platform, type PagePlatform } from '../../../src/platform/page_platform';
import { default_settings, type AppSettings, type PartialSettings } from '../../../src/settings/app_settings';
import { merge_settings } from '../../../src/settings/normalize';
import { AppStateStore } from '../../../src/state/app_state_store';
import { build_camera_stack, show_still_diagnostic, type AppVideo } from '../../../src/startup/camera_stack';
import { FakeMediaSource, FakeStream, FakeTrack, platform_error, SamplerCanvas } from '../../support/fake_media';
import type { CameraConstraints } from '../../../src/camera/media_types';
import { FakeVideoDocument } from '../../support/fake_test_video';

function camera_fixture(options: { testVideos?: unknown[]; media?: FakeMediaSource; saveFails?: unknown } = {}) {
  const records: LogEventInput[] = [];
  const errors: AppError[] = [];
  const warnings: [string, unknown][] = [];
  const saved: PartialSettings[] = [];
  let settings: AppSettings = default_settings();
  const store = new AppStateStore();
  const page = new FakeVideoDocument();
  const platform: PagePlatform = {
    ...page_platform(),
    clock: system_clock,
    bridge: { invoke: async () => null, convertFileSrc: (path) => `asset:${path}` },
    mediaDevices: { enumerateDevices: async () => [] },
    testVideoDocument: page,
    animationFrames: { request: (callback) => setTimeout(callback, 0), cancel: (handle) => clearTimeout(handle as number) },
    createCanvas: () => new SamplerCanvas(),
  };
  const camera = build_camera_stack({
    platform,
    facade: options.testVideos ? { listTestVideos: async () => options.testVideos } : {},
    ...(options.media ? { media: options.media } : {}),
    video: {} as AppVideo,
    store,
    notices: {
      notifyError: (error) => { errors.push(error); return null as never; },
      notifyWarning: (message, options) => { warnings.push([message, options]); return null as never; },
    },
    settings: {
      getSettings: () => settings,
      update: async (partial) => {
        if (options.saveFails !== undefined) throw options.saveFails;
        saved.push(partial);
        settings = merge_settings(settings, partial);
        return settings;
      },
    },
    record: (event) => records.push(event),
    log: () => undefined,
  });
  return { camera, store, records, errors, warnings, saved, page };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('camera callbacks', () => {
  it('a connection writes its states, the devices with the selection, and saves the chosen camera', async () => {
    const f = camera_fixture({ media: new FakeMediaSource(['usb-1', 'HD USB Camera']) });
    await f.camera.devices.connectPreferred(null, { preferUsbOrDeskView: true });
    expect(f.records.filter((r) => r.event === 'camera').map((r) => r['stage'])).toEqual(['enumerating', 'connecting', 'connected']);
    expect(f.store.getState().camera).toMatchObject({ connection: 'connected', selectedDeviceId: 'usb-1' });
    expect(f.store.getState().camera.devices.map((d) => d.deviceId)).toEqual(['usb-1']);
    expect(f.saved).toEqual([{ selectedCameraId: 'usb-1' }]);
  });

  it('a chosen camera that cannot be saved is recorded and shown as a failed save', async () => {
    const failure = { code: 'CONFIG_WRITE_FAILED', message: '設定寫入失敗' };
    const f = camera_fixture({ media: new FakeMediaSource(['usb-1', 'HD USB Camera']), saveFails: failure });
    await f.camera.devices.connectPreferred(null, { preferUsbOrDeskView: true });
    await tick();
    expect(f.records).toContainEqual({ event: 'settings', phase: 'failure', stage: 'save', errorCode: 'CONFIG_WRITE_FAILED' });
    expect(f.errors).toEqual([failure]);
  });

  it('a camera error is recorded with its code and shown', async () => {
    const media = new FakeMediaSource(['usb-1', 'HD USB Camera']);
    media.failNext = platform_error('NotReadableError');
    const f = camera_fixture({ media });
    await f.camera.devices.connectPreferred(null, { preferUsbOrDeskView: true }).catch(() => undefined);
    const failure = f.records.find((r) => r.event === 'camera' && r.phase === 'failure');
    expect(failure).toEqual({ event: 'camera', phase: 'failure', errorCode: f.errors[0]!.code });
    expect(f.errors).toHaveLength(1);
  });
});

describe('still diagnostics', () => {
  it.each([
    [{ kind: 'resolution-fallback', requested: { width: 2592, height: 1944 }, actual: { width: 1280, height: 720 } }, '攝影機使用目前可用尺寸 1280 × 720 拍照'],
    [{ kind: 'preview-restore-failed' }, '攝影機預覽尺寸無法還原，請重新開啟攝影機'],
  ] as const)('%j is a warning notice keyed by its kind', (diagnostic, text) => {
    const shown: [string, unknown][] = [];
    show_still_diagnostic({ notifyWarning: (message, options) => { shown.push([message, options]); return null as never; } })(diagnostic);
    expect(shown).toEqual([[text, { dedupeKey: diagnostic.kind }]]);
  });
});

describe('still diagnostics as wired', () => {
  /** A camera whose largest size (16:9) does not fit the 4:3 preview: the still stays at the preview's size. */
  class WideCamera extends FakeMediaSource {
    override stream_for(constraints: CameraConstraints): FakeStream {
      return new FakeStream(new FakeTrack(super.stream_for(constraints).track.settings.deviceId!, 640, 480, { width: 1920, height: 1080 }));
    }
  }

  it('a still taken at a smaller size than asked shows the warning notice, not only a log line', async () => {
    const f = camera_fixture({ media: new WideCamera(['usb-1', 'HD USB Camera']) });
    await f.camera.devices.connectPreferred(null, { preferUsbOrDeskView: true });
    const stream = f.camera.devices.getCurrentStream();
    const video = {
      muted: true, playsInline: true, autoplay: true, srcObject: stream, readyState: 4, videoWidth: 640, videoHeight: 480,
      currentTime: 0, style: { transform: '' }, addEventListener: () => {}, removeEventListener: () => {},
      requestVideoFrameCallback: (callback: () => void) => (queueMicrotask(callback), 1),
    } as unknown as AppVideo;
    await expect(f.camera.still.capture(video)).resolves.toMatchObject({ width: 640, height: 480 });
    expect(f.warnings).toEqual([['攝影機使用目前可用尺寸 640 × 480 拍照', { dedupeKey: 'resolution-fallback' }]]);
  });
});

describe('test-video cameras', () => {
  async function open_video(f: ReturnType<typeof camera_fixture>) {
    const opening = f.camera.devices.connect('test-video:receipt.webm');
    await tick();
    f.page.video.loadMetadata(640, 480);
    await opening;
  }

  it('are offered when the facade lists them; the end of the file is an "ended" record', async () => {
    const f = camera_fixture({ testVideos: [{ name: 'receipt.webm', path: '/videos/receipt.webm' }] });
    await open_video(f);
    expect(f.page.video.src).toBe('asset:/videos/receipt.webm');
    f.page.video.finish();
    expect(f.records).toContainEqual({ event: 'test_video', phase: 'info', stage: 'ended' });
  });

  it('a broken playback is recorded, shown, and the camera is let go', async () => {
    const f = camera_fixture({ testVideos: [{ name: 'receipt.webm', path: '/videos/receipt.webm' }] });
    await open_video(f);
    f.page.video.fail();
    expect(f.records).toContainEqual({ event: 'test_video', phase: 'failure', stage: 'playback', errorCode: 'CAMERA_UNSUPPORTED' });
    expect(f.errors.map((e) => e.code)).toEqual(['CAMERA_UNSUPPORTED']);
    expect(f.camera.devices.getCurrentStream()).toBeNull();
  });

  it('a manifest that cannot be read is recorded and lists no test video', async () => {
    const records: LogEventInput[] = [];
    const broken = build_with_failing_manifest(records);
    expect(await broken.media.enumerateDevices()).toEqual([]);
    expect(records).toEqual([{ event: 'test_video', phase: 'failure', stage: 'manifest', errorCode: 'STORAGE_UNAVAILABLE' }]);
  });
});

function build_with_failing_manifest(records: LogEventInput[]) {
  return build_camera_stack({
    platform: { ...page_platform(), bridge: { invoke: async () => null, convertFileSrc: (path) => path },
      mediaDevices: { enumerateDevices: async () => [] }, testVideoDocument: new FakeVideoDocument() },
    facade: { listTestVideos: () => Promise.reject({ code: 'STORAGE_UNAVAILABLE', message: '無法讀取' }) },
    video: {} as AppVideo,
    store: new AppStateStore(),
    notices: { notifyError: () => null as never, notifyWarning: () => null as never },
    settings: { getSettings: () => default_settings(), update: async () => default_settings() },
    record: (event) => records.push(event),
    log: () => undefined,
  });
}

// The camera side of the application: the media source (with the test videos as extra cameras
// where the back end lists them), the permission probe, the device manager, the sampler, the
// stability detector and the still captures. The manager's callbacks reach the main controller,
// which is built later, through `connect`.
import { error_code_of, to_app_error, type AppError } from '../bridge/app_error';
import type { NativeFacade } from '../bridge/native_facade';
import { CameraDeviceManager } from '../camera/camera_device_manager';
import { CameraPermissionProbe } from '../camera/camera_permission_probe';
import { FrameCapture, type CaptureVideo } from '../camera/frame_capture';
import type { FrameSample } from '../camera/frame_sample';
import { FrameSampler, type SamplerVideo } from '../camera/frame_sampler';
import { MediaDevicesAdapter } from '../camera/media_devices_adapter';
import type { CameraMediaSource, CameraStream } from '../camera/media_types';
import { PreviewAttacher } from '../camera/preview_attacher';
import { preview_draw_source, preview_frame_reader, type TestVideoFrames } from '../camera/preview_frame_reader';
import type { PreviewVideo } from '../camera/preview_video';
import { ReceiptStillCapture, still_diagnostic_text } from '../camera/receipt_still';
import type { StillDiagnostic } from '../camera/still_capture';
import { TestVideoCameras } from '../camera/test_video_cameras';
import { open_test_video_playback } from '../camera/test_video_playback';
import { TestVideoSource } from '../camera/test_video_source';
import { StabilityDetector } from '../detect/stability_detector';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import type { PagePlatform } from '../platform/page_platform';
import type { AppSettings, PartialSettings } from '../settings/app_settings';
import type { AppStateStore } from '../state/app_state_store';
import type { NotificationCenter } from '../state/notification_center';

export type AppVideo = PreviewVideo & SamplerVideo & CaptureVideo;

export const CAMERA_PREVIEW_FAILED = '攝影機預覽失敗';
export const CAMERA_CHOICE_SAVE_FAILED = '儲存設定失敗';

/** What the camera callbacks hand to the main controller once it exists. */
export interface CameraListener {
  onStreamChanged(stream: CameraStream | null): Promise<void>;
  onSample(sample: FrameSample): Promise<void>;
}

export interface CameraStackDeps {
  platform: PagePlatform;
  facade: Partial<Pick<NativeFacade, 'listTestVideos'>>;
  /** An injected media source replaces the page's cameras and the test videos. */
  media?: CameraMediaSource;
  video: AppVideo;
  store: AppStateStore;
  notices: Pick<NotificationCenter, 'notifyError' | 'notifyWarning'>;
  settings: { getSettings(): AppSettings; update(partial: PartialSettings): Promise<AppSettings> };
  record(event: LogEventInput): void;
  log(text: string): void;
}

export interface CameraStack {
  media: CameraMediaSource;
  permission: CameraPermissionProbe;
  devices: CameraDeviceManager;
  sampler: FrameSampler;
  stability: StabilityDetector;
  frameCapture: FrameCapture;
  still: ReceiptStillCapture;
  preview: PreviewAttacher;
  connect(listener: CameraListener): void;
  /** Stills in flight of the current stream end (shutdown). */
  cancelPendingStreamWork(): void;
}

function camera_media(deps: CameraStackDeps, onPlaybackError: (error: AppError) => void,
  testVideoFrames: TestVideoFrames): CameraMediaSource {
  if (deps.media) return deps.media;
  const { platform, facade } = deps;
  const physical = new MediaDevicesAdapter(platform.mediaDevices);
  const listTestVideos = facade.listTestVideos;
  const toUrl = platform.bridge?.convertFileSrc;
  if (typeof listTestVideos !== 'function' || toUrl === undefined) return physical;
  const source = new TestVideoSource({ listTestVideos: () => listTestVideos.call(facade) }, (path) => toUrl(path),
    (error) => deps.record({ event: 'test_video', phase: 'failure', stage: 'manifest', errorCode: error_code_of(error) ?? 'UNKNOWN' }));
  const playbackPlatform = { document: platform.testVideoDocument, clock: platform.clock, animationFrames: platform.animationFrames,
    readVideoFrame: platform.videoFrameReader };
  return new TestVideoCameras(physical, source, {
    onPlaybackEnded: () => deps.record({ event: 'test_video', phase: 'info', stage: 'ended' }),
    onPlaybackStalled: () => deps.record({ event: 'test_video', phase: 'stalled', stage: 'playback' }),
    onPlaybackError: (_deviceId, error) => {
      deps.record({ event: 'test_video', phase: 'failure', stage: 'playback', errorCode: error_code_of(error) ?? 'UNKNOWN' });
      onPlaybackError(error);
    },
    onSourceError: (error) =>
      deps.record({ event: 'test_video', phase: 'failure', stage: 'manifest', errorCode: error_code_of(error) ?? 'UNKNOWN' }),
  }, async (entry, handlers) => {
    const playback = await open_test_video_playback(entry, handlers, playbackPlatform);
    testVideoFrames.set(playback.stream, { read: playback.readFrame, picture: playback.picture });
    return playback;
  }, platform.clock);
}

/** A still that fell back to another size, or a preview left at it, is the user's to know: a warning per kind. */
export function show_still_diagnostic(notices: Pick<NotificationCenter, 'notifyWarning'>): (diagnostic: StillDiagnostic) => void {
  return (diagnostic) => {
    notices.notifyWarning(still_diagnostic_text(diagnostic), { dedupeKey: diagnostic.kind });
  };
}

export function build_camera_stack(deps: CameraStackDeps): CameraStack {
  const { platform, store } = deps;
  const clock = platform.clock;
  let listener: CameraListener | null = null;
  let devices: CameraDeviceManager | null = null;
  const testVideoFrames: TestVideoFrames = new WeakMap();
  const readPreviewFrame = preview_frame_reader(platform.videoFrameReader, testVideoFrames);
  const previewSource = preview_draw_source(testVideoFrames);
  const media = camera_media(deps, (error) => {
    deps.notices.notifyError(error);
    devices?.disconnect();
  }, testVideoFrames);
  const permission = new CameraPermissionProbe(media, clock, (state) => store.setPermission(state));
  const frameCapture = new FrameCapture(platform.createCanvas, clock, readPreviewFrame, previewSource);
  const still = new ReceiptStillCapture({
    currentStream: () => devices?.getCurrentStream() ?? null,
    isRunning: () => devices?.getCurrentStream() != null,
    captureFrame: (video) => frameCapture.capture(video),
    createAbortController: () => new AbortController(),
    clock,
    animationFrames: platform.animationFrames,
    onDiagnostic: show_still_diagnostic(deps.notices),
  });
  const manager = new CameraDeviceManager(media, clock, {
    onStateChange: (connection) => {
      deps.record({ event: 'camera', phase: 'info', stage: connection });
      store.setCameraConnection(connection);
    },
    onDevices: (list) => store.setDevices(list.map((device) => ({ ...device })), manager.getSelectedDeviceId()),
    onSelectedDeviceChange: (deviceId) => {
      store.setSelectedDevice(deviceId);
      if (deps.settings.getSettings().selectedCameraId !== deviceId) {
        deps.settings.update({ selectedCameraId: deviceId }).catch((error: unknown) => {
          const shown = to_app_error(error, CAMERA_CHOICE_SAVE_FAILED);
          deps.record({ event: 'settings', phase: 'failure', stage: 'save', errorCode: shown.code });
          deps.notices.notifyError(shown, { operation: 'save' });
        });
      }
    },
    onError: (error) => {
      deps.record({ event: 'camera', phase: 'failure', errorCode: error_code_of(error) ?? 'UNKNOWN' });
      deps.notices.notifyError(error);
    },
    onStream: (stream) => {
      still.onStream(stream);
      listener?.onStreamChanged(stream).catch((error: unknown) => {
        deps.notices.notifyError(to_app_error(error, CAMERA_PREVIEW_FAILED));
      });
    },
  });
  devices = manager;
  const sampler = new FrameSampler(platform.createCanvas, clock, (size) =>
    deps.record({ event: 'camera', phase: 'failure', stage: 'sample_not_drawn', reason: `${size.width}x${size.height}` }),
  readPreviewFrame, ({ read, detail }) =>
    deps.record({ event: 'camera', phase: read ? 'info' : 'failure', stage: read ? 'decoded_frames' : 'frame_not_decoded', reason: detail }), previewSource);
  sampler.onSample((sample) => listener?.onSample(sample));
  return {
    media, permission, devices: manager, sampler, frameCapture, still,
    stability: new StabilityDetector(deps.settings.getSettings().stability),
    preview: new PreviewAttacher(clock),
    connect(next) {
      listener = next;
    },
    cancelPendingStreamWork() {
      still.onStream(null);
    },
  };
}


// Everything the application takes from the page it runs in, read in one place: the bridge,
// time, ids, storage, the console, the camera and canvas globals, images, the crop worker and
// object URLs. The composition root asks for these once; tests hand in their own.
import type { CanvasFactory } from '../camera/canvas_factory';
import type { VideoFrameReader } from '../camera/decoded_frame';
import type { AnimationFrames } from '../camera/fresh_frame';
import type { PlatformMediaDevices } from '../camera/media_devices_adapter';
import type { TestVideoDocument } from '../camera/test_video_playback';
import type { DecodedBitmap } from '../crop/canvas_receipt_cropper';
import type { CropWorkerPort } from '../crop/crop_worker_client';
import {
  create_canvas, create_module_worker, decode_image, find_video_frame_reader, page_animation_frames, page_test_video_document,
  platform_media_devices,
} from './camera_platform';
import type { IndexedDbPlatform } from '../browser/browser_database';
import { find_indexed_db_platform, find_web_locks, type WebLocks } from './browser_storage';
import { sliced_yield, system_clock, type Clock } from './clock';
import { system_ids, type IdSource } from './ids';
import { find_local_storage, type StorageArea } from './local_storage';
import { find_native_bridge, type NativeBridge } from './native_bridge';
import { system_object_urls, type ObjectUrls } from './object_urls';
import { current_web_view_info, type WebViewInfo } from './web_view_info';

export interface PageConsole {
  log(text: string): void;
  error(text: string): void;
}

export interface PagePlatform {
  bridge: NativeBridge | null;
  clock: Clock;
  ids: IdSource;
  storage: StorageArea | null;
  window: Window;
  document: Document;
  webViewInfo: WebViewInfo;
  console: PageConsole;
  mediaDevices: PlatformMediaDevices | null;
  createCanvas: CanvasFactory;
  /** Decoded frames of a video, for frames the platform decodes but does not draw; null without VideoFrame. */
  videoFrameReader: VideoFrameReader | null;
  animationFrames: AnimationFrames;
  objectUrls: ObjectUrls;
  createCropWorker: () => CropWorkerPort;
  decodeImage: (bytes: Uint8Array, mimeType: string) => Promise<DecodedBitmap>;
  testVideoDocument: TestVideoDocument | null;
  /** A zero-delay task, so long loops leave the page responsive. */
  yieldToEventLoop: () => Promise<void>;
  /** The browser-only store's database and locks (the page without the desktop bridge). */
  indexedDb: IndexedDbPlatform | null;
  locks: WebLocks | null;
  /** Absent where the page has no resize observer. */
  createResizeObserver: ((callback: ResizeObserverCallback) => ResizeObserver) | null;
}

export function page_platform(): PagePlatform {
  const clock = system_clock;
  const page = globalThis.console;
  return {
    bridge: find_native_bridge(),
    clock,
    ids: system_ids,
    storage: find_local_storage(),
    window: globalThis.window,
    document: globalThis.document,
    webViewInfo: current_web_view_info(),
    console: { log: (text) => page.log(text), error: (text) => page.error(text) },
    mediaDevices: platform_media_devices(),
    createCanvas: create_canvas,
    videoFrameReader: find_video_frame_reader(),
    animationFrames: page_animation_frames,
    objectUrls: system_object_urls,
    createCropWorker: () => create_module_worker(KESTROVA_CROP_WORKER_URL),
    decodeImage: decode_image,
    testVideoDocument: page_test_video_document(),
    yieldToEventLoop: sliced_yield(clock),
    indexedDb: find_indexed_db_platform(),
    locks: find_web_locks(),
    createResizeObserver: typeof globalThis.ResizeObserver === 'function'
      ? (callback) => new globalThis.ResizeObserver(callback) : null,
  };
}

// The only readers of the page's camera, canvas, image, worker and barcode globals; the
// composition root hands what these return to the camera, detector and crop modules.
import type { FrameCanvas } from "../camera/canvas_factory";
import type { VideoFrameReader } from "../camera/decoded_frame";
import type { AnimationFrames } from "../camera/fresh_frame";
import type { PlatformMediaDevices } from "../camera/media_devices_adapter";
import type { TestVideoCanvas, TestVideoDocument, TestVideoElement } from "../camera/test_video_playback";
import { video_frame_reader, type VideoFrameConstructor } from "../camera/video_frame_reader";
import type { CropWorkerPort } from "../crop/crop_worker_client";
import type { BarcodeReader, DecodedSource } from "../detect/document_gate";

export function platform_media_devices(): PlatformMediaDevices | null {
  const devices = (globalThis.navigator as Navigator | undefined)?.mediaDevices;
  return devices === undefined ? null : (devices as unknown as PlatformMediaDevices);
}

/** A fresh canvas element whose toBlob is a promise. */
export function create_canvas(): FrameCanvas & { element: HTMLCanvasElement } {
  const element = document.createElement("canvas");
  return {
    element,
    get width() {
      return element.width;
    },
    set width(value: number) {
      element.width = value;
    },
    get height() {
      return element.height;
    },
    set height(value: number) {
      element.height = value;
    },
    getContext: (kind, options) => element.getContext(kind, options) as unknown as ReturnType<FrameCanvas["getContext"]>,
    toBlob: (type, quality) =>
      new Promise<Blob | null>((resolve) => {
        if (quality === undefined) element.toBlob(resolve, type);
        else element.toBlob(resolve, type, quality);
      }),
  };
}

/** The page's document as the test-video playback uses it; null without a document. */
export function page_test_video_document(): TestVideoDocument | null {
  const page = (globalThis as { document?: Document }).document;
  if (page === undefined) return null;
  return {
    createVideo: () => page.createElement("video") as unknown as TestVideoElement,
    createCanvas: () => page.createElement("canvas") as unknown as TestVideoCanvas,
    appendToBody: (element) => page.body.append(element as unknown as HTMLVideoElement),
  };
}

/**
 * Encoded bytes decoded through an image element, drawable like a bitmap and closed like one.
 * WebKit draws an element's decoded picture onto a canvas kept in memory in 1-7 ms, where
 * drawing an ImageBitmap of the same camera still took 0.16-0.44 s (a software-drawn desktop
 * at load 20-26). The pixels drawn are the same.
 */
export async function decode_image(bytes: Uint8Array, mimeType: string): Promise<DecodedImage> {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
  const image = new Image();
  const close = () => {
    image.removeAttribute("src");
    URL.revokeObjectURL(url);
  };
  image.src = url;
  try {
    await image.decode();
  } catch (error) {
    close();
    throw error;
  }
  return Object.assign(image, { close });
}

export type DecodedImage = HTMLImageElement & { close(): void };

export function create_module_worker(url: string): CropWorkerPort {
  return new Worker(url, { type: "module" }) as unknown as CropWorkerPort;
}

export function create_barcode_reader(): BarcodeReader | null {
  const Detector = Reflect.get(globalThis, "BarcodeDetector") as (new () => BarcodeReader) | undefined;
  if (typeof Detector !== "function") return null;
  try {
    return new Detector();
  } catch {
    return null;
  }
}

/** Decodes a captured frame for the barcode reader; null when it cannot. */
export async function load_barcode_source(frame: unknown): Promise<DecodedSource | null> {
  if (frame === null || typeof frame !== "object") return null;
  const { bytes, mimeType } = frame as { bytes?: unknown; mimeType?: unknown };
  if (!(bytes instanceof Uint8Array) || typeof createImageBitmap !== "function") return null;
  try {
    const bitmap = await decode_image(bytes, typeof mimeType === "string" ? mimeType : "image/jpeg");
    return { source: bitmap, width: bitmap.naturalWidth, height: bitmap.naturalHeight, close: () => bitmap.close() };
  } catch {
    return null;
  }
}

export const page_animation_frames: AnimationFrames = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle as number),
};

/** A reader of decoded video frames where the page has `VideoFrame` with `copyTo`, else null. */
export function find_video_frame_reader(): VideoFrameReader | null {
  const constructor = (globalThis as { VideoFrame?: unknown }).VideoFrame;
  if (typeof constructor !== "function") return null;
  if (typeof (constructor as { prototype?: { copyTo?: unknown } }).prototype?.copyTo !== "function") return null;
  return video_frame_reader(constructor as VideoFrameConstructor);
}

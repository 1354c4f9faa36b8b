// The optional check an automatic capture must pass before it is saved: a barcode with a
// value, a sheet of paper, or both (whichever is enabled), else always passing.
import { to_luma } from "../camera/luma_chroma";
import { PaperDetector, type PaperImageDecoder } from "./paper_detector";
import type { DetectionKind, DetectionResult, LumaFrame, Rect } from "./types";
import { not_detected } from "./types";

export interface DocumentDetector {
  readonly kind: DetectionKind;
  detect(frame: unknown): Promise<DetectionResult> | DetectionResult;
}

/** The subset of the platform's BarcodeDetector that the gate uses. */
export interface BarcodeReader {
  detect(source: unknown): Promise<Array<{ rawValue?: unknown; boundingBox?: { x: number; y: number; width: number; height: number } }>>;
}

export interface DecodedSource {
  source: unknown;
  width: number;
  height: number;
  close?: () => void;
}

export type Clock = () => number;

export class QrDetector implements DocumentDetector {
  readonly kind = "qr" as const;

  constructor(
    private readonly createReader: () => BarcodeReader | null,
    private readonly loadSource: (frame: unknown) => Promise<DecodedSource | null>,
    private readonly now: Clock = () => 0,
  ) {}

  async detect(frame: unknown): Promise<DetectionResult> {
    const started = this.now();
    const elapsed = () => Math.max(0, this.now() - started);
    let source: DecodedSource | null = null;
    try {
      const reader = this.createReader();
      if (reader === null) return not_detected(elapsed());
      source = await this.loadSource(frame);
      if (source === null) return not_detected(elapsed());
      const codes = (await reader.detect(source.source)).filter(
        (code) => typeof code.rawValue === "string" && code.rawValue.length > 0,
      );
      if (codes.length === 0) return not_detected(elapsed());
      const overlay: Rect[] = [];
      for (const code of codes) {
        const box = code.boundingBox;
        if (box !== undefined && source.width > 0 && source.height > 0) {
          overlay.push({
            x: box.x / source.width,
            y: box.y / source.height,
            width: box.width / source.width,
            height: box.height / source.height,
          });
        }
      }
      const result: DetectionResult = { detected: true, kinds: ["qr"], elapsedMs: elapsed() };
      if (overlay.length > 0) result.overlay = overlay;
      return result;
    } catch {
      return not_detected(elapsed());
    } finally {
      source?.close?.();
    }
  }
}

export class AlwaysPassDetector implements DocumentDetector {
  readonly kind = "qr" as const;
  detect(): DetectionResult {
    return { detected: true, kinds: [], elapsedMs: 0 };
  }
}

export class CompositeDocumentDetector implements DocumentDetector {
  readonly kind: DetectionKind;

  constructor(private readonly adapters: readonly DocumentDetector[]) {
    this.kind = adapters[0]?.kind ?? "qr";
  }

  async detect(frame: unknown): Promise<DetectionResult> {
    let elapsedMs = 0;
    const kinds: DetectionKind[] = [];
    const overlay: Rect[] = [];
    let confidence: number | undefined;
    let detected = false;
    for (const adapter of this.adapters) {
      let result: DetectionResult;
      try {
        result = await adapter.detect(frame);
      } catch {
        continue;
      }
      elapsedMs += result.elapsedMs;
      if (!result.detected) continue;
      detected = true;
      for (const kind of result.kinds) if (!kinds.includes(kind)) kinds.push(kind);
      if (result.overlay !== undefined) overlay.push(...result.overlay);
      if (typeof result.confidence === "number" && (confidence === undefined || result.confidence > confidence)) {
        confidence = result.confidence;
      }
    }
    if (!detected) return { detected: false, kinds: [], elapsedMs };
    const result: DetectionResult = { detected: true, kinds, elapsedMs };
    if (overlay.length > 0) result.overlay = overlay;
    if (confidence !== undefined) result.confidence = confidence;
    return result;
  }
}

export class DocumentGate {
  constructor(private detector: DocumentDetector) {}

  current(): DocumentDetector {
    return this.detector;
  }

  select(detector: DocumentDetector): void {
    this.detector = detector;
  }

  detect(frame: unknown): Promise<DetectionResult> | DetectionResult {
    return this.detector.detect(frame);
  }
}

export interface DocumentDetectionSettings {
  enabled?: boolean;
  qrEnabled?: boolean;
  paperEnabled?: boolean;
}

export interface DocumentDetectorParts {
  createQrDetector: () => QrDetector;
  /** Decodes the captured image for the paper check; without one the paper check never passes. */
  decodePaperImage: PaperImageDecoder | null;
  now?: Clock;
}

export function create_document_detector(
  settings: DocumentDetectionSettings,
  parts: DocumentDetectorParts,
): CompositeDocumentDetector | null {
  const adapters: DocumentDetector[] = [];
  if (settings.qrEnabled === true) adapters.push(parts.createQrDetector());
  if (settings.paperEnabled === true) adapters.push(new PaperDetector({}, parts.decodePaperImage, parts.now));
  return adapters.length === 0 ? null : new CompositeDocumentDetector(adapters);
}

/** What the gate's paper decoder needs of the platform: a bitmap decoder and a canvas. */
export interface LumaDecoderPlatform {
  createBitmap: (bytes: Uint8Array, mimeType: string) => Promise<{ width: number; height: number; close(): void }>;
  createCanvas: () => {
    width: number;
    height: number;
    getContext(kind: "2d"): { drawImage(image: unknown, x: number, y: number): void; getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray } } | null;
  };
}

/** Encoded frame → bitmap → canvas → luma plane of the image's size. */
export function create_luma_decoder(platform: LumaDecoderPlatform): PaperImageDecoder {
  return async (frame: unknown): Promise<LumaFrame | null> => {
    if (frame === null || typeof frame !== "object") return null;
    const { bytes, mimeType } = frame as { bytes?: unknown; mimeType?: unknown };
    if (!(bytes instanceof Uint8Array)) return null;
    const bitmap = await platform.createBitmap(bytes, typeof mimeType === "string" ? mimeType : "image/jpeg");
    try {
      const canvas = platform.createCanvas();
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext("2d");
      if (context === null) return null;
      context.drawImage(bitmap, 0, 0);
      const rgba = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      return { width: bitmap.width, height: bitmap.height, grayscale: to_luma(rgba, bitmap.width, bitmap.height) };
    } finally {
      bitmap.close();
    }
  };
}

import { describe, expect, it } from "vitest";
import {
  AlwaysPassDetector,
  CompositeDocumentDetector,
  create_document_detector,
  create_luma_decoder,
  DocumentGate,
  QrDetector,
  type BarcodeReader,
  type DocumentDetector,
} from "../../../src/detect/document_gate";
import { render_rgba, upright_receipt } from "../../support/receipt_scenes";
import { decode_raster, encode_raster, FakeBitmap, FakeCanvas } from "../../support/raster";

const frame = { bytes: new Uint8Array([1]), mimeType: "image/jpeg" };
const source = async () => ({ source: "image", width: 200, height: 100 });

function reader(codes: Array<{ rawValue?: unknown; boundingBox?: { x: number; y: number; width: number; height: number } }>): BarcodeReader {
  return { detect: async () => codes };
}

describe("QrDetector", () => {
  it("detects codes with a value and places their boxes as fractions", async () => {
    const qr = new QrDetector(() => reader([{ rawValue: "AB", boundingBox: { x: 20, y: 10, width: 50, height: 40 } }, { rawValue: "" }]), source);
    expect(await qr.detect(frame)).toEqual({ detected: true, kinds: ["qr"], elapsedMs: 0, overlay: [{ x: 0.1, y: 0.1, width: 0.25, height: 0.4 }] });
  });

  it.each([
    ["no platform detector", () => null, source],
    ["no decodable source", () => reader([{ rawValue: "x" }]), async () => null],
    ["only empty values", () => reader([{ rawValue: "" }, { rawValue: 5 }]), source],
    ["a throwing detector", () => ({ detect: async () => Promise.reject(new Error("x")) }), source],
  ])("reports not detected with %s", async (_name, create, load) => {
    expect((await new QrDetector(create as () => BarcodeReader | null, load).detect(frame)).detected).toBe(false);
  });
});

describe("composite, gate and factory", () => {
  const fixed = (result: object, kind: "qr" | "paper" = "qr"): DocumentDetector => ({ kind, detect: async () => ({ kinds: [], elapsedMs: 2, detected: false, ...result }) });

  it("the composite joins kinds and overlays, keeps the best confidence, skips throwers and sums time", async () => {
    const composite = new CompositeDocumentDetector([
      fixed({ detected: true, kinds: ["qr"], overlay: [{ x: 0, y: 0, width: 1, height: 1 }], confidence: 0.4 }),
      { kind: "paper", detect: () => { throw new Error("x"); } },
      fixed({ detected: true, kinds: ["paper", "qr"], confidence: 0.7 }, "paper"),
    ]);
    expect(await composite.detect(frame)).toEqual({
      detected: true, kinds: ["qr", "paper"], elapsedMs: 4, overlay: [{ x: 0, y: 0, width: 1, height: 1 }], confidence: 0.7,
    });
    expect(await new CompositeDocumentDetector([fixed({})]).detect(frame)).toEqual({ detected: false, kinds: [], elapsedMs: 2 });
    expect(await new CompositeDocumentDetector([]).detect(frame)).toEqual({ detected: false, kinds: [], elapsedMs: 0 });
  });

  it("the gate starts always passing and delegates to what it selects", async () => {
    const gate = new DocumentGate(new AlwaysPassDetector());
    expect(await gate.detect(frame)).toEqual({ detected: true, kinds: [], elapsedMs: 0 });
    const composite = new CompositeDocumentDetector([]);
    gate.select(composite);
    expect(gate.current()).toBe(composite);
    expect((await gate.detect(frame)).detected).toBe(false);
  });

  it.each([
    [{ qrEnabled: false, paperEnabled: false }, null],
    [{ qrEnabled: true }, ["qr"]],
    [{ paperEnabled: true }, ["paper"]],
    [{ qrEnabled: true, paperEnabled: true }, ["qr", "paper"]],
  ])("create_document_detector(%j)", (settings, kinds) => {
    const made = create_document_detector(settings, { createQrDetector: () => new QrDetector(() => null, source), decodePaperImage: null });
    const adapters = made === null ? null : (made as unknown as { adapters: DocumentDetector[] }).adapters.map((a) => a.kind);
    expect(adapters).toEqual(kinds);
  });

  it("the paper gate decodes the captured image to luma and finds the receipt in it", async () => {
    const width = 320;
    const height = 240;
    const rgba = render_rgba({ width, height, receipt: upright_receipt(width, height, 0.3, 0.2, 0.4, 0.7) });
    const captured = { bytes: encode_raster({ width, height, pixels: rgba }), mimeType: "image/x-raster" };
    const decode = create_luma_decoder({
      createBitmap: async (bytes) => new FakeBitmap(decode_raster(bytes)),
      createCanvas: () => new FakeCanvas(),
    });
    const gate = create_document_detector({ paperEnabled: true }, { createQrDetector: () => { throw new Error("unused"); }, decodePaperImage: decode })!;
    const result = await gate.detect(captured);
    expect(result).toMatchObject({ detected: true, kinds: ["paper"] });
    const without = create_document_detector({ paperEnabled: true }, { createQrDetector: () => { throw new Error("unused"); }, decodePaperImage: null })!;
    expect((await without.detect(captured)).detected).toBe(false);
  });
});

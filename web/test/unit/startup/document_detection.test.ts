// The document gate's detectors as the page composes them: each switch gives a detector that can
// pass a captured image, the QR check through the platform's barcode reader and the paper check
// through the page's image decoder.
import { describe, expect, it } from 'vitest';
import { system_clock } from '../../../src/platform/clock';
import { document_detector_factory, type BarcodePlatform } from '../../../src/startup/document_detection';
import { decode_raster, encode_raster, FakeBitmap, FakeCanvas } from '../../support/raster';
import { render_rgba, upright_receipt } from '../../support/receipt_scenes';

const WIDTH = 320;
const HEIGHT = 240;
const receipt = { bytes: encode_raster({ width: WIDTH, height: HEIGHT, pixels: render_rgba({ width: WIDTH, height: HEIGHT, receipt: upright_receipt(WIDTH, HEIGHT, 0.3, 0.2, 0.4, 0.7) }) }), mimeType: 'image/x-raster' };
const table = { bytes: encode_raster({ width: WIDTH, height: HEIGHT, pixels: render_rgba({ width: WIDTH, height: HEIGHT }) }), mimeType: 'image/x-raster' };

const platform = {
  clock: system_clock,
  createCanvas: () => new FakeCanvas(),
  decodeImage: async (bytes: Uint8Array) => new FakeBitmap(decode_raster(bytes)),
};

/** A reader that finds a code only in the receipt's bytes. */
const barcodes: BarcodePlatform = {
  createReader: () => ({ detect: async (source) => (source === receipt ? [{ rawValue: 'AB12345678' }] : []) }),
  loadSource: async (frame) => ({ source: frame, width: WIDTH, height: HEIGHT, close: () => undefined }),
};

describe('document detectors of the page', () => {
  it.each([
    [{ enabled: true, qrEnabled: true }, ['qr']],
    [{ enabled: true, paperEnabled: true }, ['paper']],
    [{ enabled: true, qrEnabled: true, paperEnabled: true }, ['qr', 'paper']],
  ])('%j passes a receipt with kinds %j and holds back an empty table', async (settings, kinds) => {
    const detector = document_detector_factory(platform, barcodes)(settings);
    expect(detector).not.toBeNull();
    expect(await detector!.detect(receipt)).toMatchObject({ detected: true, kinds });
    expect((await detector!.detect(table)).detected).toBe(false);
  });

  it('with neither check switched on there is nothing to compose', () => {
    expect(document_detector_factory(platform, barcodes)({ enabled: true })).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import type { Geometry } from '../../../src/detect/types';
import { build_sidecar_fields, type SidecarFieldsInput } from '../../../src/receipts/sidecar_fields';

const geometry: Geometry = { bounds: { x: 0.125, y: 0.25, width: 0.5, height: 0.625 }, confidence: 0.9 };
const invoiceText = '電子發票證明聯 114年03-04月 AB-12345678 2025-03-15 總計 120';

function input(overrides: Partial<SidecarFieldsInput> = {}): SidecarFieldsInput {
  return {
    capturedAt: Date.UTC(2026, 0, 2, 3, 4, 5, 6),
    geometry,
    ocr: { text: invoiceText, confidence: 0.8, provider: 'paddleocr', elapsedMs: 1200 },
    sourceDimensions: { width: 2592, height: 1944 },
    invoiceFields: null,
    batchName: 'BATCH_20260102',
    ...overrides,
  };
}

describe('build_sidecar_fields', () => {
  it('fills every field of a recognised invoice, in order', () => {
    const fields = build_sidecar_fields(input());
    expect(fields).toEqual({
      timestamp: '2026-01-02T03:04:05.006Z',
      batchId: 'BATCH_20260102',
      batchName: 'BATCH_20260102',
      category: 'valid',
      characterCount: invoiceText.replace(/\s/g, '').length,
      ocrMinVisibleCharsThreshold: 10,
      geometry,
      detectorConfidence: 0.9,
      ocr: { text: invoiceText, confidence: 0.8, provider: 'paddleocr', elapsedMs: 1200 },
      ocrText: invoiceText,
      ocrConfidence: 0.8,
      ocrProvider: 'paddleocr',
      invoiceNumber: 'AB-12345678',
      invoicePeriod: '114年03-04月',
      invoiceDate: '2025-03-15',
      sourceDimensions: { width: 2592, height: 1944 },
      uploadStatus: null,
    });
    expect(Object.keys(fields).slice(0, 4)).toEqual(['timestamp', 'batchId', 'batchName', 'category']);
  });

  it('uses given invoice fields instead of reading the text', () => {
    const given = { invoiceNumber: null, invoicePeriod: '113年01-02月', invoiceDate: null };
    expect(build_sidecar_fields(input({ invoiceFields: given }))).toMatchObject({ ...given, category: 'suspect' });
  });

  it('reads the period the English-only way for the English engine', () => {
    const ocr = { text: 'AB12345678 113 # 05-06 A', confidence: 0.9, provider: 'windows-media-ocr-english', elapsedMs: 5 };
    expect(build_sidecar_fields(input({ ocr })).invoicePeriod).toBe('113年05-06月');
    expect(build_sidecar_fields(input({ ocr: { ...ocr, provider: 'windows-media-ocr' } })).invoicePeriod).toBeNull();
  });

  it('classifies an empty result as garbage without invoice fields', () => {
    const ocr = { text: '', confidence: 0, provider: 'unavailable', elapsedMs: 3, errorCode: 'OCR_TIMEOUT' };
    expect(build_sidecar_fields(input({ ocr, minVisibleChars: 20, batchName: null }))).toMatchObject({
      category: 'garbage', characterCount: 0, ocrMinVisibleCharsThreshold: 20, batchId: null, batchName: null,
      invoiceNumber: null, invoicePeriod: null, invoiceDate: null, ocr,
    });
  });

  // The native typed reading refuses unknown keys and a null where a number belongs.
  it('stores only the geometry keys a sidecar holds, clamped', () => {
    const corners = [{ x: -0.1, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }];
    const fields = build_sidecar_fields(input({
      geometry: { bounds: { x: -0.25, y: 0, width: 0.75, height: 1.5 }, confidence: 2, corners, approximate: true, fitDeviation: 0.3 },
    }));
    expect(fields.geometry).toEqual({
      bounds: { x: 0, y: 0, width: 0.5, height: 1 }, confidence: 1,
      corners: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }], approximate: true,
    });
    expect(fields.detectorConfidence).toBe(1);
  });

  it.each([
    ['a geometry without area', { bounds: { x: 0.5, y: 0.5, width: 0, height: 0.1 }, confidence: 1 }],
    ['a geometry with NaN bounds', { bounds: { x: Number.NaN, y: 0, width: 1, height: 1 }, confidence: 1 }],
    ['a geometry with crossed corners', { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1,
      corners: [{ x: 0, y: 0 }, { x: 1, y: 1 }, { x: 1, y: 0 }, { x: 0, y: 1 }] }],
  ])('stores no geometry for %s', (_name, bad) => {
    expect(build_sidecar_fields(input({ geometry: bad as Geometry }))).toMatchObject({ geometry: null, detectorConfidence: null });
  });

  it('writes numbers that survive JSON', () => {
    const fields = build_sidecar_fields(input({
      capturedAt: Number.NaN,
      ocr: { text: 'x', confidence: Number.NaN, provider: 'paddleocr', elapsedMs: Number.POSITIVE_INFINITY },
      sourceDimensions: { width: Number.NaN, height: 1 },
      minVisibleChars: Number.NaN,
    }));
    expect(fields).toMatchObject({
      timestamp: null, ocrConfidence: 0, ocr: { confidence: 0, elapsedMs: 0 }, sourceDimensions: null,
      ocrMinVisibleCharsThreshold: 10,
    });
    expect(JSON.parse(JSON.stringify(fields))).toEqual(fields);
  });
});

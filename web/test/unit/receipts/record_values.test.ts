import { describe, expect, it } from 'vitest';
import { copy_record_values, same_record_values } from '../../../src/receipts/recent_photo_record';

const work = {
  schemaVersion: 2, metadataVersion: 3, receiptId: 'r-1', contentRevision: 1, captureStatus: 'ready', snapshotPath: null,
  ocr: { status: 'succeeded', provider: 'none', attempts: 1, lastErrorCode: null },
  upload: { status: 'queued', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null },
};

describe('plain record values', () => {
  it.each([
    ['a sidecar document', { timestamp: '2024-01-15T00:00:00.000Z', category: 'valid', work, retiredSnapshots: [] }],
    ['texts beyond the plane, lone surrogates and escapes', { a: '𠀋😀', b: '\ud800x\udc00', c: '"\\\n\u0000\u2028' }],
    ['nested arrays of objects', { corners: [{ x: 0.1, y: 0.05 }, [1, [2, null]], []], n: -0, f: false }],
    ['a list at the top', [{ work }, 'text', 3, null]],
    ['a scalar', '統一發票'],
  ])('copies %s to an equal value that shares no object with it', (_name, value) => {
    const copy = copy_record_values(value);
    expect(copy).toEqual(value);
    expect(same_record_values(copy, value)).toBe(true);
    const shared: unknown[] = [];
    const walk = (a: unknown, b: unknown) => {
      if (a === null || typeof a !== 'object') return;
      if (a === b) shared.push(a);
      for (const key of Object.keys(a)) walk((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]);
    };
    walk(copy, value);
    expect(shared).toEqual([]);
  });

  it('keeps a change to one copy out of the original and of every other copy', () => {
    const original = { work, geometry: { corners: [{ x: 1 }] } };
    const first = copy_record_values(original);
    const second = copy_record_values(original);
    first.work.upload.status = 'uploaded';
    first.geometry.corners[0]!.x = 9;
    first.geometry.corners.push({ x: 2 });
    expect(second).toEqual({ work, geometry: { corners: [{ x: 1 }] } });
    expect(original.work.upload.status).toBe('queued');
    expect(same_record_values(first, second)).toBe(false);
  });

  it.each([
    ['another value deep inside', { a: { b: [1, 2] } }, { a: { b: [1, 3] } }],
    ['a key more', { a: 1 }, { a: 1, b: undefined }],
    ['a list against an object', { a: [] }, { a: {} }],
    ['null against an object', { a: null }, { a: {} }],
  ])('tells records apart by %s', (_name, a, b) => {
    expect(same_record_values(a, b)).toBe(false);
    expect(same_record_values(copy_record_values(a), b)).toBe(false);
  });
});

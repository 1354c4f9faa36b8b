import { describe, expect, it } from 'vitest';
import { parse_snapshot_path } from '../../../src/browser/snapshot_path';
import { extract_snapshot_references } from '../../../src/browser/snapshot_references';
import { create_work_record } from '../../../src/receipts/work_record';

const UUID = '0123abcd-0000-4000-8000-00000000000f';
const snap = (id = 'r-1', revision = 1, ext = 'jpg') => `browser://work/${id}/${revision}/${UUID}.${ext}`;

function sidecar(changes: Record<string, unknown> = {}, workChanges: Record<string, unknown> = {}): Record<string, unknown> {
  const work = { ...create_work_record('r-1', 'none'), snapshotPath: snap(), ...workChanges };
  return { timestamp: '2025-01-02T03:04:05.000Z', work, retiredSnapshots: [], ...changes };
}

describe('browser snapshot paths', () => {
  it.each([
    ['a jpg of revision 1', snap(), { receiptId: 'r-1', contentRevision: 1, mimeType: 'image/jpeg' }],
    ['a png', snap('A_b-9', 42, 'png'), { receiptId: 'A_b-9', contentRevision: 42, mimeType: 'image/png' }],
    ['the largest safe revision', snap('r', 2 ** 53 - 1), { receiptId: 'r', contentRevision: 2 ** 53 - 1, mimeType: 'image/jpeg' }],
    ['a revision written "01"', `browser://work/r-1/01/${UUID}.jpg`, null],
    ['revision 0', snap('r-1', 0), null],
    ['a revision past the safe integers', `browser://work/r-1/9007199254740993/${UUID}.jpg`, null],
    ['seventeen digits', `browser://work/r-1/12345678901234567/${UUID}.jpg`, null],
    ['an upper-case uuid', `browser://work/r-1/1/${UUID.toUpperCase()}.jpg`, null],
    ['a version-1 uuid', `browser://work/r-1/1/0123abcd-0000-1000-8000-00000000000f.jpg`, null],
    ['a receipt id of 161 characters', snap('x'.repeat(161)), null],
    ['a receipt id with a dot', snap('r.1'), null],
    ['another extension', `browser://work/r-1/1/${UUID}.gif`, null],
    ['a photo path', 'browser://photos/a.jpg', null],
  ])('%s', (_name, path, expected) => {
    expect(parse_snapshot_path(path)).toEqual(expected);
  });
});

describe('snapshot references of one sidecar text', () => {
  it('lists the work record, retired snapshot and retired upload references with their tokens', () => {
    const retiredUpload = { receiptId: 'r-1', contentRevision: 2, snapshotPath: snap('r-1', 2), upload: create_work_record('r-1', 'none').upload,
      context: { batchName: 'B', uploadBaseUrl: null } };
    const text = JSON.stringify(sidecar({ retiredSnapshots: [snap('r-1', 3)], retiredUploads: [retiredUpload] }));
    expect(extract_snapshot_references(text)).toEqual({
      references: [
        { path: snap(), token: { receiptId: 'r-1', contentRevision: 1 } },
        { path: snap('r-1', 3) },
        { path: snap('r-1', 2), token: { receiptId: 'r-1', contentRevision: 2 } },
      ],
      complete: true,
      issues: [],
    });
  });

  it('a document without a work record and a null snapshot path name nothing', () => {
    expect(extract_snapshot_references(JSON.stringify({ timestamp: null }))).toEqual({ references: [], complete: true, issues: [] });
    expect(extract_snapshot_references(JSON.stringify(sidecar({}, { snapshotPath: null }))).references).toEqual([]);
  });

  const nested = (depth: number) => `${'['.repeat(depth)}${']'.repeat(depth)}`;
  const repeatedInWork = JSON.stringify(sidecar()).replace('"schemaVersion":2,', '"schemaVersion":2,"schemaVersion":2,');

  it.each([
    ['a key repeated inside the work record', repeatedInWork, ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 0],
    ['a key repeated through an escape', JSON.stringify(sidecar()).replace('"timestamp"', '"batchId":null,"batch\\u0049d"'),
      ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 0],
    ['64 nested containers', JSON.stringify(sidecar({ geometry: null })).replace('"geometry":null', `"geometry":${nested(63)}`),
      ['SNAPSHOT_AUDIT_LIMIT'], 0],
    ['a text above 1 MiB', JSON.stringify(sidecar({ ocrText: 'x'.repeat(1024 * 1024) })), ['SNAPSHOT_AUDIT_LIMIT'], 0],
    ['a text that does not parse', '{"work":', ['METADATA_CORRUPT'], 0],
    ['a work record with a bad token', JSON.stringify(sidecar({}, { receiptId: 'r 1' })), ['METADATA_CORRUPT'], 0],
    ['an unknown top-level key', JSON.stringify(sidecar({ extra: 1 })), ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['a number where a text belongs', JSON.stringify(sidecar({ batchName: 5 })), ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['a text where a number belongs', JSON.stringify(sidecar({ ocrConfidence: '0.5' })), ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['an unknown key in the work record', JSON.stringify(sidecar({}, { note: 'x' })), ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['an unknown key in the ocr state', JSON.stringify(sidecar({}, { ocr: { ...create_work_record('r', 'none').ocr, at: 1 } })),
      ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['geometry with an extra key', JSON.stringify(sidecar({ geometry: { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1, z: 1 } })),
      ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['corners that are not 4 points', JSON.stringify(sidecar({ geometry: { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 1, corners: [] } })),
      ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['an ocr result with an unknown key', JSON.stringify(sidecar({ ocr: { text: '', confidence: 0, provider: 'none', elapsedMs: 0, raw: [] } })),
      ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
    ['retired snapshots that are not a list', JSON.stringify(sidecar({ retiredSnapshots: snap('r-1', 2) })), ['SNAPSHOT_REFERENCE_INVALID'], 1],
    ['a null retired snapshot', JSON.stringify(sidecar({ retiredSnapshots: [null] })), ['SNAPSHOT_REFERENCE_INVALID'], 1],
    ['an empty path', JSON.stringify(sidecar({ retiredSnapshots: [''] })), ['SNAPSHOT_REFERENCE_INVALID'], 1],
    ['a path with NUL', JSON.stringify(sidecar({ retiredSnapshots: ['browser://work/a\u0000'] })), ['SNAPSHOT_REFERENCE_INVALID'], 1],
    ['a path of 4097 characters', JSON.stringify(sidecar({ retiredSnapshots: ['x'.repeat(4097)] })), ['SNAPSHOT_REFERENCE_INVALID'], 1],
    ['10001 retired snapshots', JSON.stringify(sidecar({ retiredSnapshots: Array.from({ length: 10_001 }, () => snap()) })),
      ['SNAPSHOT_AUDIT_LIMIT'], 1],
    ['a retired upload context with an unknown key', JSON.stringify(sidecar({ retiredUploads: [{ receiptId: 'r-1', contentRevision: 1,
      snapshotPath: null, upload: create_work_record('r', 'none').upload, context: { note: 'x' } }] })), ['SNAPSHOT_REFERENCE_UNSUPPORTED'], 1],
  ])('%s', (_name, text, issues, references) => {
    const found = extract_snapshot_references(text);
    expect(found.issues).toEqual(issues);
    expect(found.complete).toBe(false);
    expect(found.references).toHaveLength(references);
  });

  it('63 nested containers are still read', () => {
    const text = JSON.stringify(sidecar({ geometry: null })).replace('"geometry":null', `"batchName":null,"category":${'['.repeat(62)}${']'.repeat(62)}`);
    expect(extract_snapshot_references(text).issues).toEqual(['SNAPSHOT_REFERENCE_UNSUPPORTED']); // a list is not a text, but not too deep
  });

  it.each([
    ['a budget that is not a safe integer', 1.5],
    ['a negative budget', -1],
  ])('%s is a limit', (_name, budget) => {
    expect(extract_snapshot_references(JSON.stringify(sidecar()), budget)).toEqual(
      { references: [], complete: false, issues: ['SNAPSHOT_AUDIT_LIMIT'] });
  });

  it('a used-up budget refuses the next reference', () => {
    const found = extract_snapshot_references(JSON.stringify(sidecar({ retiredSnapshots: [snap('r-1', 2)] })), 1);
    expect(found.references.map((reference) => reference.path)).toEqual([snap()]);
    expect(found.issues).toEqual(['SNAPSHOT_AUDIT_LIMIT']);
  });
});

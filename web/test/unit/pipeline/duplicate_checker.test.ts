import { describe, expect, it } from 'vitest';
import { add_duplicate_alert, DuplicateChecker, type DuplicateMatch, type DuplicateSettings } from '../../../src/pipeline/duplicate_checker';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { MemoryUploadRecords } from '../../support/upload_fixture';

const folder = new MemoryUploadRecords();

function photo(name: string, fields: Partial<RecentPhotoRecord> = {}): RecentPhotoRecord {
  return { ...folder.add(name), invoicePeriod: '11301', invoiceDate: null, ...fields };
}

function settings(changes: Partial<DuplicateSettings> = {}): DuplicateSettings {
  return {
    currentBatchName: 'BATCH_A',
    duplicateCheck: { enabled: true, scope: 'current-batch', windowDays: 7 },
    duplicateCheckRemote: { batches: [{ batchNo: 'R-9', documentNumbers: ['AB12345678'] }], updatedAt: null, windowDays: 7 },
    ...changes,
  };
}

function check(record: RecentPhotoRecord, candidates: RecentPhotoRecord[], changes: Partial<DuplicateSettings> = {}) {
  return new DuplicateChecker({ getSettings: () => settings(changes), getCandidates: () => candidates }).check(record);
}

const earlier = photo('earlier');
const local: DuplicateMatch = { kind: 'local', invoiceNumber: 'AB12345678', matchedPath: earlier.absolutePath, matchedFileName: 'earlier.jpg' };
const remote: DuplicateMatch = { kind: 'remote', invoiceNumber: 'AB12345678', matchedBatchNo: 'R-9' };

describe('duplicate check', () => {
  it.each([
    ['the same number and period in the batch', photo('new'), [earlier], {}, local],
    ['the same number in another period', photo('new', { invoicePeriod: '11303' }), [earlier], {}, null],
    ['neither period nor date: any photo with the number', photo('new', { invoicePeriod: null }), [earlier], {}, local],
    ['the date when there is no period', photo('new', { invoicePeriod: ' ', invoiceDate: '2024-01-15' }),
      [{ ...earlier, invoicePeriod: null, invoiceDate: '2024-01-15 ' }], {}, local],
    ['a photo of another batch', photo('new'), [{ ...earlier, batchName: 'BATCH_B' }], {}, null],
    ['no batch on either side', photo('new'), [{ ...earlier, batchName: '' }], { currentBatchName: null }, local],
    ['the photo itself', earlier, [earlier], {}, null],
    ['the check switched off', photo('new'), [earlier], { duplicateCheck: { enabled: false, scope: 'all-batches', windowDays: 7 } }, null],
    ['no invoice number', photo('new', { invoiceNumber: null }), [earlier], {}, null],
    ['a garbage receipt', photo('new', { category: 'garbage' }), [earlier], {}, null],
    ['a suspect receipt', photo('new', { category: 'suspect' }), [earlier], {}, local],
    ['a receipt already held', (() => { const held = photo('new'); held.work.upload.status = 'duplicate_held'; return held; })(), [earlier], {}, null],
    ['the remote cache with the current-batch scope', photo('new'), [], {}, null],
    ['the remote cache with the all-batches scope', photo('new'), [], { duplicateCheck: { enabled: true, scope: 'all-batches', windowDays: 7 } }, remote],
    ['a local match before the remote one', photo('new'), [earlier], { duplicateCheck: { enabled: true, scope: 'all-batches', windowDays: 7 } }, local],
  ] as const)('%s', (_name, record, candidates, changes, expected) => {
    expect(check(record, [...candidates], changes)).toEqual(expected);
  });
});

describe('duplicate alerts', () => {
  it('raises one alert per receipt and highlights the matched photo of a local match', () => {
    let n = 0;
    const counter = () => ++n;
    const record = photo('new');
    const first = add_duplicate_alert({ duplicateAlerts: [], duplicateHighlight: null }, record, local, counter, 77);
    expect(first).toEqual({
      duplicateAlerts: [{
        id: '1', receiptPath: record.absolutePath, fileName: 'new.jpg', invoiceNumber: 'AB12345678', kind: 'local',
        matchedPath: earlier.absolutePath, matchedFileName: 'earlier.jpg', matchedBatchNo: null, createdAt: 77,
      }],
      duplicateHighlight: { receiptPath: earlier.absolutePath, nonce: 2 },
    });
    expect(add_duplicate_alert(first!, record, local, counter, 78)).toBeNull();
    const other = add_duplicate_alert(first!, photo('other'), remote, counter, 79);
    expect(other?.duplicateAlerts[1]).toMatchObject({ kind: 'remote', matchedBatchNo: 'R-9', matchedPath: null });
    expect(other?.duplicateHighlight).toEqual(first!.duplicateHighlight);
  });
});

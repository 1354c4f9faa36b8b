import { describe, expect, it } from 'vitest';
import { extract_snapshot_references } from '../../../src/browser/snapshot_references';
import { legacy_work_builder } from '../../../src/receipts/legacy_migration';
import { fake_storage, FOLDER } from '../../support/storage_harness';

const TIME = '2025-01-02T03:04:05.000Z';
const GEOMETRY = { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, confidence: 0.8 };

describe('legacy migration', () => {
  it('commits only the members the current format knows, so the reference audit can read the sidecar', async () => {
    const { native, storage } = fake_storage();
    const photo = `${FOLDER}/legacy.jpg`;
    native.writeFile(photo, new Uint8Array([1, 2, 3]));
    native.writeFile(`${photo}.json`, JSON.stringify({
      timestamp: TIME, ocrText: 'AB-12345678', ocrProvider: 'queued', geometry: GEOMETRY, batchName: 'B1',
      // an older writer's extras and a known member of the wrong kind
      deviceName: 'cam-1', editor: { version: 3 }, characterCount: '11', sourceDimensions: { width: 4, height: 3, dpi: 72 },
    }));
    const builder = legacy_work_builder({ receiptOcrEnabled: true, ocrProvider: 'windows-media-ocr' }, null);
    const outcome = await storage.migrateLegacyReceipt(`${photo}.json`, builder, () => true);

    expect(outcome.migrated).toBe(true);
    const stored = JSON.parse(native.files.get(`${photo}.json`) as string) as Record<string, unknown>;
    expect(Object.keys(stored).sort()).toEqual(['batchName', 'category', 'geometry', 'ocrProvider', 'ocrText', 'timestamp', 'work']);
    expect(stored).toMatchObject({ timestamp: TIME, geometry: GEOMETRY, batchName: 'B1', work: { ocr: { status: 'pending' } } });
    const audit = extract_snapshot_references(native.files.get(`${photo}.json`) as string);
    expect(audit).toMatchObject({ complete: true, references: [{ path: outcome.document.work.snapshotPath }] });
  });
});

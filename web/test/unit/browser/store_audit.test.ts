// The audit over planted store contents: the shared table of stores (also run in Chromium), each
// with the report it must give.
import { describe, expect, it } from 'vitest';
import { AUDIT_SIDECAR as SIDECAR, AuditCases as cases, incomplete_report as incomplete } from '../../support/browser_store_cases';
import { browser_world, json_record, photo_record, Stores } from '../../support/browser_harness';

describe('the store audit', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const world = browser_world();
    if (c.photos.length > 0) await world.put(Stores.photos, ...c.photos);
    if (c.sidecars.length > 0) await world.put(Stores.metadata, ...c.sidecars);
    expect(await world.store().auditSnapshotReferences()).toMatchObject(c.report);
  });

  it('more than 10000 records end the audit at the limit', async () => {
    const world = browser_world();
    await world.put(Stores.photos, ...Array.from({ length: 10_001 }, (_, n) => photo_record(`browser://photos/${n}.jpg`, [1])));
    expect(await world.store().auditSnapshotReferences()).toMatchObject(
      incomplete({ snapshotCount: 0 }, [['SNAPSHOT_AUDIT_LIMIT', 1]]));
  });

  it('sorts its issues by code and counts each', async () => {
    const world = browser_world();
    await world.put(Stores.photos, photo_record('browser://photos/a.gif'), photo_record('browser://photos/b.gif'));
    await world.put(Stores.metadata, json_record(SIDECAR, new Uint8Array([0xff])));
    expect((await world.store().auditSnapshotReferences()).issues).toEqual([
      { code: 'METADATA_CORRUPT', count: 1 }, { code: 'SNAPSHOT_RECORD_INVALID', count: 2 },
    ]);
  });
});

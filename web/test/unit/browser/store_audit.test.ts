// The audit over planted store contents: the shared table of stores (also run in Chromium), each
// with the report it must give.
import { describe, expect, it } from 'vitest';
import { AUDIT_SIDECAR as SIDECAR, AuditCases as cases, incomplete_report as incomplete } from '../../support/browser_store_cases';
import { audit_store } from '../../../src/browser/store_audit';
import { AuditLimits } from '../../../src/browser/snapshot_references';
import { create_work_record } from '../../../src/receipts/work_record';
import { browser_world, json_record, photo_record, Stores } from '../../support/browser_harness';

describe('the store audit', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const world = browser_world();
    if (c.photos.length > 0) await world.put(Stores.photos, ...c.photos);
    if (c.sidecars.length > 0) await world.put(Stores.metadata, ...c.sidecars);
    expect(await world.store().auditSnapshotReferences()).toMatchObject(c.report);
  });

  // The budgets count what the native audit counts: sidecars and their bytes. Photos, however many
  // and however large, are no sidecars; a store of real photos must not look unprovable. Small
  // budgets stand in for the store's own (10000 records, 64 MiB).
  const photo_at = (n: number) => `browser://photos/20250102_${String(n).padStart(6, '0')}.jpg`;
  const sidecar_at = (n: number) => json_record(`${photo_at(n)}.json`, JSON.stringify({ work: { ...create_work_record(`r-${n}`, 'none') } }));
  const budgets = { ...AuditLimits, records: 3, totalBytes: 1500 };
  const LIMIT: [string, number][] = [['SNAPSHOT_AUDIT_LIMIT', 1]];
  it.each([
    { name: 'four photos and one sidecar', photos: [0, 1, 2, 3].map((n) => photo_record(photo_at(n), [1])),
      sidecars: [sidecar_at(0)], report: { complete: true, issues: [] } },
    { name: 'photos of more bytes than the budget', photos: [0, 1].map((n) => photo_record(photo_at(n), Array(1000).fill(7))),
      sidecars: [sidecar_at(0)], report: { complete: true, issues: [] } },
    { name: 'four sidecars', photos: [], sidecars: [0, 1, 2, 3].map(sidecar_at), report: incomplete({}, LIMIT) },
    { name: 'sidecars of more bytes than the budget', photos: [],
      sidecars: [0, 1].map((n) => json_record(`${photo_at(n)}.json`,
        JSON.stringify({ work: { ...create_work_record(`r-${n}`, 'none') }, ocrText: '字'.repeat(300) }))),
      report: incomplete({}, LIMIT) },
    { name: 'four snapshots', photos: [1, 2, 3, 4].map((n) =>
      photo_record(`browser://work/r-1/1/0000abcd-0000-4000-8000-${String(n).padStart(12, '0')}.jpg`, [1])),
      sidecars: [], report: incomplete({}, LIMIT) },
  ])('the budgets over $name', async ({ photos, sidecars, report }) => {
    const world = browser_world();
    if (photos.length > 0) await world.put(Stores.photos, ...photos);
    if (sidecars.length > 0) await world.put(Stores.metadata, ...sidecars);
    const audit = await world.raw([Stores.photos, Stores.metadata, Stores.meta],
      (tx) => audit_store(tx, world.indexedDb.keyRange, budgets));
    expect(audit.report).toMatchObject(report);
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

// Which tab may write. The first write of a tab claims the lease (a new owner, the next epoch);
// every later write transaction checks, inside itself, that the lease is still this tab's, so a
// tab whose lease was taken over cannot write over the new owner's work.
import type { IdSource } from '../platform/ids';
import { MetaKeys, Stores } from './browser_database';
import { owner_changed, storage_unavailable } from './browser_errors';
import { request_value } from './idb_transaction';

interface WriterRecord {
  key: typeof MetaKeys.writer;
  version: 1;
  ownerId: string;
  epoch: number;
  active: boolean;
}

function writer_record(value: unknown): WriterRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  return record['key'] === MetaKeys.writer && record['version'] === 1 && typeof record['ownerId'] === 'string' &&
    Number.isSafeInteger(record['epoch']) && (record['epoch'] as number) >= 1 && typeof record['active'] === 'boolean'
    ? record as unknown as WriterRecord
    : null;
}

export class WriterLease {
  private claim: { ownerId: string; epoch: number } | null = null;
  private closed = false;

  constructor(private readonly ids: IdSource) {}

  /** Claims the lease on this tab's first write, else checks it; inside a write transaction with "meta". */
  async hold(tx: IDBTransaction): Promise<void> {
    if (this.closed) throw owner_changed();
    const meta = tx.objectStore(Stores.meta);
    const stored: unknown = await request_value(meta.get(MetaKeys.writer));
    // Read only now: write transactions over "meta" run one after another, so a claim made by an
    // earlier transaction of this tab has completed (and been taken) before this answer arrives.
    if (this.claim) {
      const current = writer_record(stored);
      if (!current?.active || current.ownerId !== this.claim.ownerId || current.epoch !== this.claim.epoch) {
        throw owner_changed();
      }
      return;
    }
    const previous = stored === undefined ? null : writer_record(stored);
    if (stored !== undefined && !previous) throw storage_unavailable();
    const epoch = (previous?.epoch ?? 0) + 1;
    if (!Number.isSafeInteger(epoch)) throw storage_unavailable();
    const claim = { ownerId: this.ids.randomUuid(), epoch };
    const record: WriterRecord = { key: MetaKeys.writer, version: 1, ...claim, active: true };
    await request_value(meta.put(record));
    // Held only once the transaction commits; until then a failed write leaves it unclaimed.
    tx.addEventListener('complete', () => {
      this.claim ??= claim;
    });
  }

  /** Lets this tab write again after `release` (the page came back): its next write claims anew. */
  reopen(): void {
    this.closed = false;
    this.claim = null;
  }

  /** Ends writing from this tab; marks the lease inactive when it is still this tab's. */
  async release(tx: IDBTransaction): Promise<void> {
    this.closed = true;
    if (!this.claim) return;
    const meta = tx.objectStore(Stores.meta);
    const current = writer_record(await request_value(meta.get(MetaKeys.writer)));
    if (current && current.ownerId === this.claim.ownerId && current.epoch === this.claim.epoch && current.active) {
      await request_value(meta.put({ ...current, active: false }));
    }
  }
}

// The saved list of remote batches: merging a fetched list into it, its newest creation time and
// the date the next incremental listing asks from.
import type { RemoteBatch } from './app_settings';

/** The union by batch number, fetched entries replacing saved ones, newest `createdAt` first. */
export function merge_remote_batches(existing: readonly RemoteBatch[], fetched: readonly RemoteBatch[]): RemoteBatch[] {
  const byNumber = new Map<string, RemoteBatch>();
  for (const batch of existing) byNumber.set(batch.batchNo, { ...batch });
  for (const batch of fetched) byNumber.set(batch.batchNo, { ...batch });
  return [...byNumber.values()].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** The greatest `createdAt` (compared as text), or null for an empty list. */
export function latest_created_at(batches: readonly RemoteBatch[]): string | null {
  let latest: string | null = null;
  for (const batch of batches) if (latest === null || batch.createdAt > latest) latest = batch.createdAt;
  return latest;
}

/** The UTC date (yyyy-mm-dd) of a time text, or null when it is not a time. */
export function created_after_date(time: string | null): string | null {
  if (time === null) return null;
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return null;
  return at.toISOString().slice(0, 10);
}

/** A listing answer as batches: entries that are not a batch record are left out. */
export function remote_batches_of(answer: unknown): RemoteBatch[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((entry: unknown) => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { batchNo, title, createdAt } = entry as Record<string, unknown>;
    return typeof batchNo === 'string' && batchNo.trim() !== '' && typeof title === 'string' && typeof createdAt === 'string'
      ? [{ batchNo, title, createdAt }] : [];
  });
}

/** A document listing answer as document numbers. */
export function document_numbers_of(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((entry): entry is string => typeof entry === 'string') : [];
}

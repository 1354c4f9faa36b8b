// The remote batch list kept in the settings: merging a fetched list into the saved one, its
// latest creation time, and the date from which the next fetch asks for newer batches.
import type { RemoteBatch } from '../settings/app_settings';

/** The union by batch number (fetched entries replace saved ones), newest `createdAt` first. */
export function merge_remote_batches(existing: readonly RemoteBatch[], fetched: readonly RemoteBatch[]): RemoteBatch[] {
  const byNumber = new Map<string, RemoteBatch>();
  for (const batch of existing) byNumber.set(batch.batchNo, { ...batch });
  for (const batch of fetched) byNumber.set(batch.batchNo, { ...batch });
  return [...byNumber.values()].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export function latest_remote_batch_time(batches: readonly RemoteBatch[]): string | null {
  let latest: string | null = null;
  for (const batch of batches) if (latest === null || batch.createdAt > latest) latest = batch.createdAt;
  return latest;
}

/** The UTC date "YYYY-MM-DD" of a time text, or null when it is not a time. */
export function remote_batches_created_after(updatedAt: string | null): string | null {
  if (updatedAt === null) return null;
  const time = Date.parse(updatedAt);
  if (!Number.isFinite(time)) return null;
  const at = new Date(time);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getUTCFullYear()}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}`;
}

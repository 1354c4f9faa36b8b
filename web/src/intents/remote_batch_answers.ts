// The remote listing answers as the intents use them: batch records and document numbers, with
// anything that is not one left out.
import type { RemoteBatch } from '../settings/app_settings';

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

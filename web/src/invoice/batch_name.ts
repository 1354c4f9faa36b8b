// The name of today's batch: the local calendar date, so a day's receipts share one batch.
import { local_date_key } from '../platform/local_date';

export function today_batch_name(now: Date): string {
  return `BATCH_${local_date_key(now)}`;
}

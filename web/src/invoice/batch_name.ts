// The name of today's batch: the local calendar date, so a day's receipts share one batch.

/** The local calendar date as yyyymmdd. */
export function local_date_key(now: Date): string {
  const year = String(now.getFullYear()).padStart(4, '0');
  const month = String(now.getMonth() + 1).padStart(2, '0');
  const day = String(now.getDate()).padStart(2, '0');
  return `${year}${month}${day}`;
}

export function today_batch_name(now: Date): string {
  return `BATCH_${local_date_key(now)}`;
}

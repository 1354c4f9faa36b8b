// The local calendar date in the forms the interface uses: "YYYY-MM-DD" to compare and show
// days, "YYYYMMDD" in batch names and the saved batch date. Pure: the caller passes the time.

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** Local "YYYY-MM-DD" of a date or an epoch time. */
export function local_date_text(at: Date | number): string {
  const date = typeof at === 'number' ? new Date(at) : at;
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Local "YYYYMMDD" of a date. */
export function local_date_key(at: Date): string {
  return `${pad(at.getFullYear(), 4)}${pad(at.getMonth() + 1)}${pad(at.getDate())}`;
}

/** The local date `days` calendar days before `now`. */
export function local_days_before(now: number, days: number): Date {
  const at = new Date(now);
  return new Date(at.getFullYear(), at.getMonth(), at.getDate() - days);
}

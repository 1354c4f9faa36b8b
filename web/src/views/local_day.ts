// Today's filter, today's count and a row's capture time all ask whether two times fall on the
// same local calendar day; they read the day in one form.

/** Local "YYYY-MM-DD" of an epoch time. */
export function local_day(epochMs: number): string {
  const at = new Date(epochMs);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

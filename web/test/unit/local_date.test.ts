import { describe, expect, it } from 'vitest';
import { local_date_key, local_date_text, local_days_before } from '../../src/platform/local_date';

describe('local_date_text', () => {
  it.each([
    ['pads month and day', new Date(2026, 0, 5, 12, 0, 0).getTime(), '2026-01-05'],
    ['two-digit month and day as they are', new Date(2026, 11, 14, 9, 30, 0).getTime(), '2026-12-14'],
    ['the last instant of a day is still that day', new Date(2026, 11, 14, 23, 59, 59, 999).getTime(), '2026-12-14'],
    ['local midnight starts the next day', new Date(2026, 11, 15, 0, 0, 0).getTime(), '2026-12-15'],
    ['across a year', new Date(2027, 0, 1, 0, 0, 0).getTime(), '2027-01-01'],
  ])('%s', (_case, at, day) => {
    expect(local_date_text(at)).toBe(day);
    expect(local_date_text(new Date(at))).toBe(day);
    expect(local_date_key(new Date(at))).toBe(day.replaceAll('-', ''));
  });

  it('counts calendar days back across a month and a year', () => {
    expect(local_date_text(local_days_before(new Date(2026, 0, 3, 15, 0).getTime(), 7))).toBe('2025-12-27');
  });
});

// One notice shown to the user: level, message, recovery actions, de-duplication key and how
// long it stays.
import type { NoticeAction } from './error_copy';

export type NoticeLevel = 'info' | 'success' | 'warning' | 'error';

export interface Notice {
  readonly id: number;
  readonly level: NoticeLevel;
  readonly message: string;
  readonly actions: readonly NoticeAction[];
  readonly createdAt: number;
  readonly durationMs: number | null;
  readonly dedupeKey: string | null;
}

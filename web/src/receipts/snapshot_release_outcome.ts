// How the page reads a release's refusal, for the native store and the browser-only store alike:
// both answer with these texts, so one rule decides which refusals settle a copy for good.
import { error_code_of, own_data } from '../bridge/app_error';

export const SnapshotReleaseTexts = {
  /** A sidecar names the copy: its receipt owns it again, so the note of a release owed goes. */
  stillReferenced: '處理影像仍有使用記錄，已保留影像',
  /** A reader holds the copy now: the release is tried again later. */
  inUse: '處理影像仍在使用中，請稍後重試',
} as const;

/** Whether a refused release is final: the path can never be released, or a sidecar names it. */
export function release_refusal_settles(error: unknown): boolean {
  const code = error_code_of(error);
  return code === 'INVALID_ARGUMENT' ||
    (code === 'SNAPSHOT_IN_USE' && own_data(error, 'message') === SnapshotReleaseTexts.stillReferenced);
}

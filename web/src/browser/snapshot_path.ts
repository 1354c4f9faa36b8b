// The form of a processing snapshot in the browser store: it names the receipt and content
// revision it was made for, so the audit can tell a reference that points at another receipt.
import type { WorkToken } from '../receipts/work_record';

export const SNAPSHOT_PREFIX = 'browser://work/';
export const BROWSER_PHOTO_FOLDER = 'browser://photos';
export const MAX_AUDIT_PATH_CHARS = 4096;

export interface BrowserSnapshotName extends WorkToken {
  mimeType: 'image/png' | 'image/jpeg';
}

const snapshotPath =
  /^browser:\/\/work\/([A-Za-z0-9_-]{1,160})\/([1-9][0-9]{0,15})\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.(jpg|png)$/;

export function is_snapshot_location(path: string): boolean {
  return path.startsWith(SNAPSHOT_PREFIX);
}

export function parse_snapshot_path(path: unknown): BrowserSnapshotName | null {
  if (typeof path !== 'string' || path.length > MAX_AUDIT_PATH_CHARS) return null;
  const match = snapshotPath.exec(path);
  if (!match) return null;
  const contentRevision = Number(match[2]);
  if (!Number.isSafeInteger(contentRevision)) return null;
  return { receiptId: match[1]!, contentRevision, mimeType: match[3] === 'png' ? 'image/png' : 'image/jpeg' };
}

export function snapshot_path_for(token: WorkToken, uuid: string, extension: 'jpg' | 'png'): string {
  return `${SNAPSHOT_PREFIX}${token.receiptId}/${token.contentRevision}/${uuid}.${extension}`;
}

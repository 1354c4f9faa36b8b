// The one reading of a stored record's shape and of a sidecar's bytes as text, shared by the
// audit, the scans, the reads and the commit so they never disagree about a record.
import type { StoredRecord } from './browser_database';

const recordKeys: ReadonlySet<string> = new Set(['path', 'bytes', 'mimeType', 'capturedAt', 'metadata']);
const mimeTypes: ReadonlySet<unknown> = new Set(['image/jpeg', 'image/png', 'application/json']);

/** The bytes of a stored value in either form the platform may hand back. */
export function bytes_of(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return null;
}

/** The size of a stored record's bytes, 0 when it has none. */
export function stored_size(value: unknown): number {
  if (typeof value !== 'object' || value === null) return 0;
  return bytes_of((value as { bytes?: unknown }).bytes)?.byteLength ?? 0;
}

/** A record of exactly the stored shape under its own key, or null. */
export function well_formed_record(key: IDBValidKey, value: unknown): StoredRecord | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const bytes = bytes_of(record['bytes']);
  const capturedAt = record['capturedAt'];
  if (record['path'] !== key || bytes === null || !mimeTypes.has(record['mimeType']) ||
    typeof capturedAt !== 'number' || !Number.isFinite(capturedAt) || capturedAt < 0 ||
    !Object.keys(record).every((name) => recordKeys.has(name))) {
    return null;
  }
  return { ...(record as unknown as StoredRecord), bytes };
}

const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const encoder = new TextEncoder();

/** The text of strict UTF-8 bytes, or null. */
export function strict_utf8(bytes: Uint8Array): string | null {
  try {
    return strict.decode(bytes);
  } catch {
    return null;
  }
}

export function utf8_bytes(text: string): Uint8Array {
  return encoder.encode(text);
}

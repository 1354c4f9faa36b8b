// Builders of raw store records, free of any IndexedDB implementation so a Chromium test page can
// plant the same records the fake-indexeddb tests plant.
import type { StoredRecord } from '../../src/browser/browser_database';

const encoder = new TextEncoder();

export function json_record(path: string, text: string | Uint8Array, capturedAt = 0): StoredRecord {
  return { path, bytes: typeof text === 'string' ? encoder.encode(text) : text, mimeType: 'application/json', capturedAt };
}

export function photo_record(path: string, bytes: number[] = [1, 2, 3], capturedAt = 0): StoredRecord {
  return { path, bytes: new Uint8Array(bytes), mimeType: path.endsWith('.png') ? 'image/png' : 'image/jpeg', capturedAt };
}

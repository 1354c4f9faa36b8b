// Shared fixtures of the view tests: states, recent records, a photo loader whose loads the test
// settles, and a stub of the controller's view intents.
import { vi } from 'vitest';
import type { PhotoPreview } from '../../../src/receipts/photo_preview_loader';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { create_work_record } from '../../../src/receipts/work_record';
import { default_settings } from '../../../src/settings/app_settings';
import { initial_app_state, type AppState } from '../../../src/state/app_state';

export function app_state(patch: (state: AppState) => void = () => {}): AppState {
  const state = initial_app_state(default_settings({ userAgent: 'Linux', platform: 'Linux x86_64', desktop: true }));
  patch(state);
  return state;
}

export function photo_record(path: string, patch: Partial<RecentPhotoRecord> = {}): RecentPhotoRecord {
  const fileName = path.slice(path.lastIndexOf('/') + 1);
  const work = create_work_record(`r-${fileName}`, 'windows-media-ocr');
  if (patch.ocrCompleted) work.ocr.status = 'succeeded';
  return {
    absolutePath: path, fileName, overwritten: false, capturedAt: Date.UTC(2026, 11, 14, 2, 0, 0), batchId: null,
    batchName: 'BATCH_20261214', category: null, characterCount: 0, invoiceNumber: null, invoicePeriod: null,
    invoiceDate: null, ocrCompleted: false, work,
    uploadStatus: null, uploadAttempts: 0, uploadedAt: null, ...patch,
  };
}

interface PendingLoad {
  path: string;
  resolve(): void;
  reject(): void;
}

/** Loads stay pending until the test settles them; every lease records its release. */
export class ScriptedPreviews {
  readonly pending: PendingLoad[] = [];
  readonly released: string[] = [];
  private next = 0;

  load = (path: string): Promise<PhotoPreview> => new Promise((resolve, reject) => {
    const url = `blob:photo-${(this.next += 1)}`;
    this.pending.push({
      path,
      resolve: () => resolve({ url, release: () => { this.released.push(url); } }),
      reject: () => reject({ code: 'STORAGE_UNAVAILABLE', message: '照片內容無法讀取' }),
    });
  });

  async settle(index: number, outcome: 'resolve' | 'reject' = 'resolve'): Promise<void> {
    this.pending[index]![outcome]();
    await flush();
  }
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

export function view_intents() {
  return {
    reconnect: vi.fn(),
    adjustReceiptRegion: vi.fn((_bounds: unknown): unknown => undefined),
    refreshRemoteBatches: vi.fn(),
    selectRemoteBatch: vi.fn(),
    createRemoteBatch: vi.fn(),
    revealPhoto: vi.fn(),
    confirmUploadPhoto: vi.fn(),
    ignoreUploadPhoto: vi.fn(),
    retryUploadPhoto: vi.fn(),
    retryUploadPhotoNow: vi.fn(),
    releaseDuplicateUpload: vi.fn(),
  };
}

export function by_test_id<T extends Element = HTMLElement>(root: ParentNode, id: string): T {
  const found = root.querySelector<T & Element>(`[data-testid="${id}"]`);
  if (!found) throw new Error(`no element with test id ${id}`);
  return found as T;
}

/** happy-dom lays nothing out: give an element the box the test needs. */
export function give_box(element: Element, box: { left?: number; top?: number; width: number; height: number }): void {
  const left = box.left ?? 0;
  const top = box.top ?? 0;
  element.getBoundingClientRect = () => ({
    x: left, y: top, left, top, width: box.width, height: box.height, right: left + box.width, bottom: top + box.height,
    toJSON: () => ({}),
  }) as DOMRect;
}

export function pointer(type: string, init: { clientX?: number; clientY?: number; button?: number } = {}): Event {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: init.clientX ?? 0,
    clientY: init.clientY ?? 0, button: init.button ?? 0 });
  return event;
}

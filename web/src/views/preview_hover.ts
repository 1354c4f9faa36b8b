// The small preview beside a hovered recent-list item, shown after a short delay and hidden on
// any scroll or resize; its lease is kept only while its request is the latest and the item is
// still hovered.
import type { Clock, TimerHandle } from '../platform/clock';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import { display_text } from './display_text';
import { h, listen } from './dom';
import type { PhotoPreviewSource } from './preview_photo';
import type { PhotoPreview } from '../receipts/photo_preview_loader';

export const HOVER_DELAY_MS = 250;
export const HOVER_GAP_PX = 10;
export const HOVER_MARGIN_PX = 8;

export interface HoverPreviewDependencies {
  previews: PhotoPreviewSource;
  window: Window;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Where the hover image goes beside the item: right of it, else left, inside the window's margins. */
export function hover_position(item: DOMRect, image: { width: number; height: number },
  window: { width: number; height: number }): { left: number; top: number } {
  let left = item.right + HOVER_GAP_PX;
  if (left + image.width > window.width - HOVER_MARGIN_PX) left = item.left - HOVER_GAP_PX - image.width;
  left = clamp(left, HOVER_MARGIN_PX, Math.max(HOVER_MARGIN_PX, window.width - HOVER_MARGIN_PX - image.width));
  const top = clamp(item.top + (item.height - image.height) / 2, HOVER_MARGIN_PX,
    Math.max(HOVER_MARGIN_PX, window.height - HOVER_MARGIN_PX - image.height));
  return { left: Math.round(left), top: Math.round(top) };
}

export class HoverPreview {
  readonly image: HTMLImageElement;
  private item: HTMLElement | null = null;
  private lease: PhotoPreview | null = null;
  private request = 0;
  private timer: TimerHandle | null = null;
  private dismissers: (() => void)[] = [];
  private readonly cleanups: (() => void)[] = [];

  constructor(document: Document, private readonly deps: HoverPreviewDependencies) {
    this.image = h(document, 'img', {
      class: 'recent-photo-hover-preview', testid: 'recent-photo-hover-preview', hidden: true, attrs: { alt: '' },
    });
    this.cleanups.push(listen(this.image, 'load', () => this.place()));
    document.body.appendChild(this.image);
  }

  /** The item the hover belongs to (scheduled or shown). */
  get hoveredItem(): HTMLElement | null {
    return this.item;
  }

  schedule(record: RecentPhotoRecord, item: HTMLElement): void {
    this.hide();
    this.item = item;
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      this.show(record, item);
    }, HOVER_DELAY_MS);
  }

  /** Leaving an item hides the preview only when it belongs to that item. */
  leave(item: HTMLElement): void {
    if (this.item === item) this.hide();
  }

  hide(): void {
    this.request += 1;
    this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
    this.item = null;
    for (const dismiss of this.dismissers.splice(0)) dismiss();
    const lease = this.lease;
    this.lease = null;
    lease?.release();
    this.image.hidden = true;
    this.image.removeAttribute('src');
    for (const property of ['left', 'top', 'max-width', 'max-height']) this.image.style.removeProperty(property);
  }

  dispose(): void {
    this.hide();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.image.remove();
  }

  private show(record: RecentPhotoRecord, item: HTMLElement): void {
    if (!item.isConnected || this.item !== item) return;
    this.request += 1;
    const request = this.request;
    const size = `${Math.max(1, Math.round(item.getBoundingClientRect().height * 2))}px`;
    this.image.style.setProperty('max-width', size);
    this.image.style.setProperty('max-height', size);
    this.image.alt = `${display_text(record.fileName)} 懸停預覽`;
    this.image.hidden = false;
    this.place();
    const win = this.deps.window;
    const dismiss = () => this.hide();
    this.dismissers.push(listen(win, 'scroll', dismiss, true), listen(win, 'resize', dismiss));
    this.deps.previews.load(record.absolutePath).then((lease) => {
      if (request !== this.request || this.item !== item) {
        lease.release();
        return;
      }
      this.lease = lease;
      this.image.src = lease.url;
    }, () => {
      if (request === this.request) this.hide();
    });
  }

  private place(): void {
    const item = this.item;
    if (!item || this.image.hidden) return;
    const box = this.image.getBoundingClientRect();
    const win = this.deps.window;
    const { left, top } = hover_position(item.getBoundingClientRect(), box, { width: win.innerWidth, height: win.innerHeight });
    this.image.style.left = `${left}px`;
    this.image.style.top = `${top}px`;
  }
}

// The saved photo shown in the stage's place, opened from a recent-list item: loading through a
// lease that is released whenever the photo is closed or superseded, zoom (1..4), pan within the
// zoomed image, and a square mode. A load that finishes after another photo was opened is
// released and shows nothing.
import type { PhotoPreview } from '../receipts/photo_preview_loader';
import { same_photo_path } from '../receipts/photo_names';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import { display_text } from './display_text';
import { h, listen } from './dom';
import { recent_photo_item_key } from './recent_photo_display';

export interface PhotoPreviewSource {
  load(path: string): Promise<PhotoPreview>;
}

export const ZOOM_STEP = 0.25;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
export const LOADING_TEXT = '載入照片中…';
export const LOAD_FAILED_TEXT = '無法載入照片，請確認檔案仍存在且可讀取。';

interface PanDrag {
  pointerX: number;
  pointerY: number;
  panX: number;
  panY: number;
}

export interface PhotoPreviewDependencies {
  previews: PhotoPreviewSource;
  window: Window;
  /** The stage's aspect depends on the square mode and on whether a photo is open. */
  refitStage(): void;
}

export function mark_item(item: HTMLElement | null, previewing: boolean): void {
  if (!item) return;
  item.classList.toggle('is-previewing', previewing);
  if (previewing) item.setAttribute('aria-current', 'true');
  else item.removeAttribute('aria-current');
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export class PhotoPreviewArea {
  readonly viewport: HTMLDivElement;
  readonly fileNameLabel: HTMLSpanElement;
  private readonly image: HTMLImageElement;
  private readonly status: HTMLDivElement;
  private readonly squareButton: HTMLButtonElement;
  private readonly zoomLevel: HTMLSpanElement;
  private readonly controls: HTMLElement[];
  private activePath: string | null = null;
  private activeKey: string | null = null;
  private activeItem: HTMLElement | null = null;
  private lease: PhotoPreview | null = null;
  private request = 0;
  private square = false;
  private scale = MIN_ZOOM;
  private pan = { x: 0, y: 0 };
  private gestureStartScale = MIN_ZOOM;
  private panDrag: PanDrag | null = null;
  private readonly cleanups: (() => void)[] = [];

  constructor(document: Document, private readonly deps: PhotoPreviewDependencies) {
    this.fileNameLabel = h(document, 'span', {
      class: 'preview-file-name preview-file-name-overlay', testid: 'preview-file-name', hidden: true,
      attrs: { title: '目前正在預覽的照片', dir: 'auto' },
    });
    this.image = h(document, 'img', {
      class: 'history-preview', testid: 'history-preview', hidden: true, attrs: { alt: '最近拍照預覽', draggable: 'false' },
    });
    this.status = h(document, 'div', {
      class: 'history-preview-status', testid: 'history-preview-status', hidden: true,
      attrs: { role: 'status', 'aria-live': 'polite' },
    });
    const close = h(document, 'button', {
      class: 'history-preview-close', testid: 'history-preview-close',
      attrs: { type: 'button', 'aria-label': '關閉照片預覽' },
    }, ['×']);
    this.squareButton = h(document, 'button', {
      class: 'history-preview-square', testid: 'history-preview-square',
      attrs: { type: 'button', 'aria-label': '切換 1:1 照片預覽比例', title: '切換 1:1 預覽比例', 'aria-pressed': 'false' },
    }, ['放大']);
    const zoomOut = h(document, 'button', {
      testid: 'history-preview-zoom-out', attrs: { type: 'button', 'aria-label': '縮小預覽' },
    }, ['−']);
    this.zoomLevel = h(document, 'span', {
      class: 'history-preview-zoom-level', testid: 'history-preview-zoom-level', attrs: { 'aria-live': 'polite' },
    }, ['100%']);
    const zoomIn = h(document, 'button', {
      testid: 'history-preview-zoom-in', attrs: { type: 'button', 'aria-label': '放大預覽' },
    }, ['+']);
    const zoomControls = h(document, 'div', {
      class: 'history-preview-zoom-controls', testid: 'history-preview-zoom-controls',
      attrs: { role: 'group', 'aria-label': '照片預覽縮放控制' },
    }, [zoomOut, this.zoomLevel, zoomIn]);
    this.controls = [zoomControls, close, this.squareButton];
    this.viewport = h(document, 'div', {
      class: 'history-preview-viewport', testid: 'history-preview-viewport', hidden: true,
    }, [this.image, this.status, close, this.squareButton, zoomControls]);

    const win = deps.window;
    this.cleanups.push(
      listen(close, 'click', () => this.close()),
      listen(this.squareButton, 'click', () => this.toggleSquare()),
      listen(zoomOut, 'click', () => this.zoomTo(this.scale - ZOOM_STEP)),
      listen(zoomIn, 'click', () => this.zoomTo(this.scale + ZOOM_STEP)),
      listen<WheelEvent>(this.viewport, 'wheel', (event) => this.wheel(event), { passive: false }),
      listen<Event>(this.viewport, 'gesturestart', (event) => this.gestureStart(event)),
      listen<Event>(this.viewport, 'gesturechange', (event) => this.gestureChange(event)),
      listen<PointerEvent>(this.viewport, 'pointerdown', (event) => this.panStart(event)),
      listen<PointerEvent>(win, 'pointermove', (event) => this.panMove(event)),
      listen(win, 'pointerup', () => this.panEnd()),
      listen(win, 'pointercancel', () => this.panEnd()),
      listen(this.image, 'dragstart', (event) => event.preventDefault()),
      listen(this.image, 'error', () => { if (this.lease) this.showFailure(); }),
    );
  }

  get isOpen(): boolean {
    return this.activePath !== null;
  }

  get isSquare(): boolean {
    return this.square;
  }

  shows(path: string): boolean {
    return this.activePath !== null && same_photo_path(this.activePath, path);
  }

  /** The list item of the open photo, drawn anew: it takes the mark. */
  adoptItem(record: RecentPhotoRecord, item: HTMLElement): void {
    if (!this.shows(record.absolutePath)) return;
    if (this.activeItem !== item) mark_item(this.activeItem, false);
    this.activeItem = item;
    mark_item(item, true);
  }

  toggle(record: RecentPhotoRecord, item: HTMLElement): void {
    if (this.shows(record.absolutePath)) this.close();
    else this.open(record, item);
  }

  open(record: RecentPhotoRecord, item: HTMLElement | null): void {
    this.request += 1;
    const request = this.request;
    this.releaseLease();
    mark_item(this.activeItem, false);
    this.resetZoom();
    const path = record.absolutePath;
    this.activePath = path;
    this.activeKey = recent_photo_item_key(record);
    this.activeItem = item;
    mark_item(item, true);
    this.square = false;
    this.squareButton.setAttribute('aria-pressed', 'false');
    this.viewport.hidden = false;
    this.deps.refitStage();
    this.image.hidden = true;
    this.image.removeAttribute('src');
    this.image.dataset['previewPath'] = path;
    this.image.alt = `${display_text(record.fileName)} 預覽`;
    this.fileNameLabel.textContent = display_text(record.fileName);
    this.fileNameLabel.hidden = false;
    this.showStatus(LOADING_TEXT);
    this.deps.previews.load(path).then((lease) => {
      if (request !== this.request || this.activePath !== path) {
        lease.release();
        return;
      }
      this.lease = lease;
      this.image.src = lease.url;
      this.image.hidden = false;
      this.status.hidden = true;
    }, () => {
      if (request === this.request && this.activePath === path) this.showFailure();
    });
  }

  close(): void {
    this.request += 1;
    this.releaseLease();
    mark_item(this.activeItem, false);
    this.activePath = null;
    this.activeKey = null;
    this.activeItem = null;
    this.fileNameLabel.hidden = true;
    this.fileNameLabel.textContent = '';
    this.panEnd();
    this.square = false;
    this.squareButton.setAttribute('aria-pressed', 'false');
    this.resetZoom();
    this.image.hidden = true;
    this.image.removeAttribute('src');
    delete this.image.dataset['previewPath'];
    this.status.hidden = true;
    this.status.textContent = '';
    this.viewport.hidden = true;
    this.deps.refitStage();
  }

  /** Closes the preview when its record left the shown list or changed. */
  reconcile(records: readonly RecentPhotoRecord[]): void {
    if (this.activePath === null) return;
    const active = this.activePath;
    const record = records.find((candidate) => same_photo_path(candidate.absolutePath, active));
    if (!record || recent_photo_item_key(record) !== this.activeKey) this.close();
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.close();
  }

  private showStatus(text: string): void {
    this.status.textContent = text;
    this.status.hidden = false;
  }

  private showFailure(): void {
    this.releaseLease();
    this.image.hidden = true;
    this.image.removeAttribute('src');
    this.showStatus(LOAD_FAILED_TEXT);
  }

  private releaseLease(): void {
    const lease = this.lease;
    this.lease = null;
    lease?.release();
  }

  private toggleSquare(): void {
    this.square = !this.square;
    this.squareButton.setAttribute('aria-pressed', String(this.square));
    this.deps.refitStage();
  }

  private resetZoom(): void {
    this.scale = MIN_ZOOM;
    this.pan = { x: 0, y: 0 };
    this.applyTransform();
  }

  private zoomTo(scale: number): void {
    this.scale = clamp(scale, MIN_ZOOM, MAX_ZOOM);
    // A smaller zoom has a smaller pan limit: a pan kept from the larger one would show the
    // stage's background beside the photo.
    this.pan = this.clampedPan(this.pan.x, this.pan.y);
    this.applyTransform();
  }

  /** The pan that keeps the zoomed photo covering the viewport; (0, 0) at 100 %. */
  private clampedPan(x: number, y: number): { x: number; y: number } {
    const area = this.viewport.getBoundingClientRect();
    const limitX = Math.max(0, (area.width * (this.scale - 1)) / 2);
    const limitY = Math.max(0, (area.height * (this.scale - 1)) / 2);
    return { x: clamp(x, -limitX, limitX), y: clamp(y, -limitY, limitY) };
  }

  private applyTransform(): void {
    this.image.style.transform = `translate3d(${this.pan.x}px, ${this.pan.y}px, 0) scale(${this.scale})`;
    this.zoomLevel.textContent = `${Math.round(this.scale * 100)}%`;
  }

  private wheel(event: WheelEvent): void {
    if (!this.isOpen || event.deltaY === 0) return;
    event.preventDefault();
    this.zoomTo(this.scale + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP));
  }

  private gestureStart(event: Event): void {
    if (!this.isOpen) return;
    event.preventDefault();
    this.gestureStartScale = this.scale;
  }

  private gestureChange(event: Event): void {
    const factor = (event as Event & { scale?: unknown }).scale;
    if (!this.isOpen || typeof factor !== 'number' || !Number.isFinite(factor)) return;
    event.preventDefault();
    this.zoomTo(this.gestureStartScale * factor);
  }

  private panStart(event: PointerEvent): void {
    if (event.button !== 0 || !this.isOpen || this.scale <= MIN_ZOOM) return;
    const target = event.target as Node | null;
    if (target && this.controls.some((control) => control.contains(target))) return;
    this.panDrag = { pointerX: event.clientX, pointerY: event.clientY, panX: this.pan.x, panY: this.pan.y };
    this.viewport.classList.add('is-dragging');
    event.preventDefault();
  }

  private panMove(event: PointerEvent): void {
    const drag = this.panDrag;
    if (!drag) return;
    this.pan = this.clampedPan(drag.panX + event.clientX - drag.pointerX, drag.panY + event.clientY - drag.pointerY);
    this.applyTransform();
  }

  private panEnd(): void {
    if (!this.panDrag) return;
    this.panDrag = null;
    this.viewport.classList.remove('is-dragging');
  }
}

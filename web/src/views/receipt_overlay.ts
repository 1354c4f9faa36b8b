// The receipt frame drawn over the live video, with corner handles for a manual, stable frame.
// Dragging a corner edits the frame in display coordinates; the release hands the bounds, in
// camera coordinates, to the controller, which re-cuts or moves the manual target.
import type { Rect, ReceiptDetection } from '../detect/types';
import type { AppState } from '../state/app_state';
import { h, listen } from './dom';
import { mirror_normalized_rect, resize_normalized_rect } from './receipt_overlay_geometry';

export interface ReceiptRegionIntents {
  adjustReceiptRegion(bounds: Rect): unknown;
}

export const OVERLAY_CORNERS = ['nw', 'ne', 'sw', 'se'] as const;
export type OverlayCorner = (typeof OVERLAY_CORNERS)[number];

interface CornerDrag {
  handle: OverlayCorner;
  startX: number;
  startY: number;
  displayedBounds: Rect;
  mirrored: boolean;
}

export interface ReceiptOverlayDependencies {
  intents: ReceiptRegionIntents;
  stage: HTMLElement;
  window: Window;
  getState(): AppState;
  isMounted(): boolean;
  /** Draws the detection again (the panel's detection render). */
  rerender(): void;
}

/** The stored detection when it is one the overlay can draw. */
export function receipt_detection_of(state: AppState): ReceiptDetection | null {
  const detection = state.receiptDetection as ReceiptDetection | null | undefined;
  return detection && typeof detection === 'object' ? detection : null;
}

const percent = (fraction: number) => `${Number((fraction * 100).toFixed(4))}%`;

export class ReceiptOverlay {
  readonly element: HTMLDivElement;
  readonly handles: ReadonlyMap<OverlayCorner, HTMLSpanElement>;
  private drag: CornerDrag | null = null;
  private draft: Rect | null = null;
  private busy = false;
  private generation = 0;
  private readonly cleanups: (() => void)[] = [];

  constructor(document: Document, private readonly deps: ReceiptOverlayDependencies) {
    const handles = new Map<OverlayCorner, HTMLSpanElement>();
    for (const corner of OVERLAY_CORNERS) {
      const handle = h(document, 'span', {
        class: `receipt-resize-handle receipt-resize-handle-${corner}`, testid: `receipt-resize-handle-${corner}`,
        hidden: true, attrs: { 'data-handle': corner, title: '調整框選範圍' },
      });
      this.cleanups.push(listen<PointerEvent>(handle, 'pointerdown', (event) => this.start(corner, event)));
      handles.set(corner, handle);
    }
    this.handles = handles;
    this.element = h(document, 'div', {
      class: 'receipt-overlay', testid: 'receipt-overlay', hidden: true, attrs: { title: '拖曳角落調整框選範圍；放開後重新裁切並覆寫原檔' },
    }, [...handles.values()]);
    this.cleanups.push(
      listen<PointerEvent>(deps.window, 'pointermove', (event) => this.move(event)),
      listen<PointerEvent>(deps.window, 'pointerup', () => this.finish()),
      listen<PointerEvent>(deps.window, 'pointercancel', () => this.finish()),
    );
  }

  get editing(): boolean {
    return this.drag !== null || this.busy;
  }

  render(state: AppState): void {
    const connected = state.camera.connection === 'connected';
    const detection = receipt_detection_of(state);
    const geometry = connected ? detection?.geometry ?? null : null;
    if (!geometry) {
      this.hide();
      return;
    }
    const bounds = mirror_normalized_rect(this.draft ?? geometry.bounds, state.settings.mirrorPreview);
    const style = this.element.style;
    style.left = percent(bounds.x);
    style.top = percent(bounds.y);
    style.width = percent(bounds.width);
    style.height = percent(bounds.height);
    const stable = detection?.stable === true;
    const manual = detection?.manual === true;
    this.element.dataset['stable'] = String(stable);
    this.element.dataset['manual'] = String(manual);
    this.element.dataset['editing'] = String(this.editing);
    this.element.hidden = false;
    for (const handle of this.handles.values()) handle.hidden = !(manual && stable && !this.busy);
  }

  hide(): void {
    this.element.hidden = true;
    for (const handle of this.handles.values()) handle.hidden = true;
  }

  /** Drops a drag and its bounds; the generation rises so a running adjustment settles silently. */
  abandon(onlyWhenEditing = false): void {
    if (onlyWhenEditing && !this.editing && this.draft === null) return;
    this.generation += 1;
    this.drag = null;
    this.draft = null;
    this.busy = false;
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.abandon();
  }

  private start(handle: OverlayCorner, event: PointerEvent): void {
    if (!this.deps.isMounted() || this.busy) return;
    const state = this.deps.getState();
    const detection = receipt_detection_of(state);
    if (state.camera.connection !== 'connected' || !detection?.stable || !detection.geometry) return;
    const mirrored = state.settings.mirrorPreview;
    this.drag = {
      handle, startX: event.clientX, startY: event.clientY,
      displayedBounds: mirror_normalized_rect(detection.geometry.bounds, mirrored), mirrored,
    };
    this.draft = { ...detection.geometry.bounds };
    event.preventDefault();
  }

  private move(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag) return;
    const stage = this.deps.stage.getBoundingClientRect();
    if (!(stage.width > 0 && stage.height > 0)) return;
    const resized = resize_normalized_rect(drag.displayedBounds, drag.handle,
      (event.clientX - drag.startX) / stage.width, (event.clientY - drag.startY) / stage.height);
    this.draft = mirror_normalized_rect(resized, drag.mirrored);
    this.deps.rerender();
  }

  private finish(): void {
    const bounds = this.draft;
    if (!this.drag || !bounds) return;
    this.drag = null;
    this.busy = true;
    this.generation += 1;
    const generation = this.generation;
    this.deps.rerender();
    const settle = () => {
      if (generation !== this.generation) return;
      this.busy = false;
      this.draft = null;
      if (this.deps.isMounted()) this.deps.rerender();
    };
    // The controller shows its own failures; here a failure only ends the edit.
    let adjustment: unknown;
    try {
      adjustment = this.deps.intents.adjustReceiptRegion({ ...bounds });
    } catch {
      adjustment = undefined;
    }
    Promise.resolve(adjustment).then(settle, settle);
  }
}

// The large picture of the page: the live video on a stage that follows the camera's aspect, the
// detection badge, the receipt frame with its corner handles, the capture flash, and in the same
// place a saved photo opened from the recent list (with a small hover preview beside the list).
// It redraws from the application state; the shell calls renderStatus on every change and
// renderDetection at most once per animation frame.
import type { Clock } from '../platform/clock';
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import type { AppState } from '../state/app_state';
import { ClassPulse } from './class_pulse';
import { h, is_activation_key, listen, view_window } from './dom';
import { detection_badge, detection_metrics_line } from './preview_detection';
import { HoverPreview } from './preview_hover';
import { PhotoPreviewArea, type PhotoPreviewSource } from './preview_photo';
import { apply_stage_aspect, DEFAULT_STAGE_ASPECT, stage_aspect } from './preview_stage';
import { ReceiptOverlay, type ReceiptRegionIntents } from './receipt_overlay';

export const FLASH_MS = 240;

export interface PreviewIntents extends ReceiptRegionIntents {
  reconnect(): unknown;
}

export type ResizeObserverFactory = (callback: ResizeObserverCallback) => ResizeObserver;

export interface PreviewPanelDependencies {
  video: HTMLVideoElement;
  intents: PreviewIntents;
  previews: PhotoPreviewSource;
  getState(): AppState;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
  /** Absent where the platform has no resize observer. */
  createResizeObserver?: ResizeObserverFactory;
}

function camera_signature(camera: AppState['camera']): string {
  return [camera.connection, camera.selectedDeviceId ?? '', camera.devices.map((device) => device.deviceId).join(',')].join('|');
}

export class PreviewPanel {
  private mounted = true;
  private readonly panel: HTMLElement;
  private readonly stage: HTMLDivElement;
  private readonly badge: HTMLSpanElement;
  private readonly metricsLine: HTMLDivElement;
  private readonly emptyState: HTMLDivElement;
  private readonly enableButton: HTMLButtonElement;
  private readonly flash: HTMLDivElement;
  private readonly overlay: ReceiptOverlay;
  private readonly photo: PhotoPreviewArea;
  private readonly hover: HoverPreview;
  private readonly resizeObserver: ResizeObserver | null;
  private readonly flashPulse: ClassPulse;
  private lastCapturePhase: string | null = null;
  private lastCameraSignature: string | null = null;
  private lastMirror: boolean | null = null;
  private connected = false;
  private itemCleanups: (() => void)[] = [];
  private readonly cleanups: (() => void)[] = [];

  constructor(host: HTMLElement, private readonly deps: PreviewPanelDependencies) {
    const document = host.ownerDocument;
    const window = view_window(document);
    const video = deps.video;
    video.dataset['testid'] = 'preview-video';
    this.stage = h(document, 'div', { class: 'preview-stage' });
    apply_stage_aspect(this.stage, DEFAULT_STAGE_ASPECT);
    this.photo = new PhotoPreviewArea(document, { previews: deps.previews, window, refitStage: () => this.fitStage() });
    this.hover = new HoverPreview(document, { previews: deps.previews, window, clock: deps.clock });
    this.enableButton = h(document, 'button', {
      class: 'primary', testid: 'preview-enable-camera-button', attrs: { type: 'button' },
    }, ['開啟攝影機']);
    this.emptyState = h(document, 'div', { class: 'preview-empty' }, ['等待攝影機連線…', this.enableButton]);
    this.badge = h(document, 'span', {
      class: 'preview-badge', testid: 'preview-badge', attrs: { 'data-tone': 'muted' },
    },
      ['已關閉']);
    this.flash = h(document, 'div', { class: 'capture-flash', testid: 'capture-flash' });
    this.flashPulse = new ClassPulse(this.flash, 'active', FLASH_MS, deps.clock);
    this.overlay = new ReceiptOverlay(document, {
      intents: deps.intents, stage: this.stage, window, getState: () => deps.getState(), isMounted: () => this.mounted,
      rerender: () => this.renderDetection(deps.getState()),
    });
    this.stage.append(video, this.photo.fileNameLabel, this.photo.viewport, this.emptyState, this.badge, this.flash,
      this.overlay.element);
    this.metricsLine = h(document, 'div', { class: 'status-metrics', testid: 'status-metrics', hidden: true },
      ['--']);
    this.panel = h(document, 'section', { class: 'card preview-card', testid: 'preview-section' }, [
      h(document, 'div', { class: 'preview-viewport' }, [this.stage]),
      this.metricsLine,
    ]);
    host.appendChild(this.panel);

    const refit = () => this.fitStage(true);
    this.cleanups.push(
      listen(this.enableButton, 'click', () => { if (this.mounted && !this.enableButton.disabled) deps.intents.reconnect(); }),
      listen(video, 'loadedmetadata', refit),
      listen(video, 'resize', refit),
    );
    this.resizeObserver = deps.createResizeObserver?.((entries) => {
      const width = entries[entries.length - 1]?.contentRect.width;
      if (this.mounted && width !== undefined) this.panel.style.setProperty('--preview-stage-width', `${Math.round(width)}px`);
    }) ?? null;
    this.resizeObserver?.observe(this.stage);
  }

  sectionElement(): HTMLElement {
    return this.panel;
  }

  renderStatus(state: AppState): void {
    if (!this.mounted) return;
    const mirror = state.settings.mirrorPreview;
    if (mirror) this.deps.video.style.transform = 'scaleX(-1)';
    else this.deps.video.style.removeProperty('transform');

    const signature = camera_signature(state.camera);
    if (this.photo.isOpen && this.lastCameraSignature !== null && signature !== this.lastCameraSignature) this.photo.close();
    this.lastCameraSignature = signature;
    if (this.lastMirror !== null && mirror !== this.lastMirror) this.overlay.abandon();
    this.lastMirror = mirror;

    if (state.capture.state === 'capturing' && this.lastCapturePhase !== 'capturing') this.flashPulse.play();
    this.lastCapturePhase = state.capture.state;

    const connection = state.camera.connection;
    this.connected = connection === 'connected';
    this.emptyState.style.display = this.connected ? 'none' : 'grid';
    const opening = connection === 'connecting' || connection === 'enumerating';
    this.enableButton.hidden = this.connected || opening;
    this.enableButton.disabled = opening;
    if (!this.connected) {
      this.overlay.abandon(true);
      this.overlay.hide();
    }
    this.fitStage();
  }

  renderDetection(state: AppState): void {
    if (!this.mounted) return;
    const metrics = detection_metrics_line(state.detection);
    this.metricsLine.textContent = metrics.text;
    this.metricsLine.dataset['tone'] = metrics.tone;
    const badge = detection_badge(state.detection);
    this.badge.textContent = badge.text;
    this.badge.dataset['tone'] = badge.tone;
    this.overlay.render(state);
  }

  bindPhotoItem(record: RecentPhotoRecord, element: HTMLElement): void {
    if (!this.mounted) return;
    const activate = () => {
      this.hover.hide();
      this.photo.toggle(record, element);
    };
    this.itemCleanups.push(
      listen(element, 'click', activate),
      listen<KeyboardEvent>(element, 'keydown', (event) => {
        if (event.target !== element || !is_activation_key(event)) return;
        event.preventDefault();
        activate();
      }),
      listen(element, 'mouseenter', () => this.hover.schedule(record, element)),
      listen(element, 'mouseleave', () => this.hover.leave(element)),
    );
    this.photo.adoptItem(record, element);
  }

  resetPhotoItems(): void {
    for (const cleanup of this.itemCleanups.splice(0)) cleanup();
    if (this.hover.hoveredItem) this.hover.hide();
  }

  reconcilePhotos(records: readonly RecentPhotoRecord[]): void {
    if (this.mounted) this.photo.reconcile(records);
  }

  closePhoto(): void {
    if (this.mounted) this.photo.close();
  }

  dispose(): void {
    if (!this.mounted) return;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.resetPhotoItems();
    this.resizeObserver?.disconnect();
    this.overlay.dispose();
    this.flashPulse.dispose();
    this.hover.dispose();
    this.photo.dispose();
    this.mounted = false;
    this.panel.remove();
  }

  /** `asConnected`: the video reported its size, which only a connected camera does. */
  private fitStage(asConnected = false): void {
    if (!this.mounted) return;
    const video = this.deps.video;
    apply_stage_aspect(this.stage, stage_aspect({
      squarePreview: this.photo.isOpen && this.photo.isSquare, connected: asConnected || this.connected,
      videoWidth: video.videoWidth, videoHeight: video.videoHeight,
    }));
  }
}

// The capture bar under the preview: manual capture, the capture switches, the framing mode and
// the realtime switch, collapsible to save room.
import type { ReceiptFramingMode } from '../settings/app_settings';
import { h } from './dom';
import {
  button_control, select_control, switch_control, type ListenerScope, type SwitchControl,
} from './settings_panel_controls';

export interface CaptureBarHandlers {
  requestManualCapture(): void;
  toggleAutoDetect(checked: boolean): void;
  toggleCamera(checked: boolean): void;
  setReceiptFramingMode(mode: ReceiptFramingMode): void;
  toggleReceiptOcr(checked: boolean): void;
  toggleUploadEnabled(checked: boolean): void;
  toggleRealtime(checked: boolean): void;
  /** The window is told to re-layout after the bar collapsed or opened. */
  relayout(): void;
}

export const FramingOptions = [['auto', '自動選框'], ['manual', '手動選框'], ['off', '全畫面拍攝']] as const;

export class CaptureBar {
  readonly element: HTMLElement;
  readonly manualCapture: HTMLButtonElement;
  readonly autoCapture: SwitchControl;
  readonly camera: SwitchControl;
  readonly framing: HTMLSelectElement;
  readonly receiptOcr: SwitchControl;
  readonly upload: SwitchControl;
  readonly realtime: SwitchControl;
  readonly collapse: HTMLButtonElement;
  private collapsed = false;

  constructor(doc: Document, scope: ListenerScope, handlers: CaptureBarHandlers) {
    this.manualCapture = button_control(doc, scope, '手動拍照', 'manual-capture-button',
      () => handlers.requestManualCapture(), 'button primary');
    this.autoCapture = switch_control(doc, scope, '自動拍攝', 'auto-capture-toggle', (c) => handlers.toggleAutoDetect(c));
    this.camera = switch_control(doc, scope, '攝影機', 'camera-toggle-switch', (c) => handlers.toggleCamera(c));
    this.framing = select_control(doc, scope, 'receipt-framing-select', FramingOptions,
      (value) => handlers.setReceiptFramingMode(value as ReceiptFramingMode));
    this.receiptOcr = switch_control(doc, scope, '辨識發票內容', 'receipt-ocr-toggle', (c) => handlers.toggleReceiptOcr(c));
    this.upload = switch_control(doc, scope, '上傳雲端', 'upload-enabled-switch', (c) => handlers.toggleUploadEnabled(c));
    this.realtime = switch_control(doc, scope, '即時模式', 'realtime-upload-switch', (c) => handlers.toggleRealtime(c));
    this.collapse = button_control(doc, scope, '折叠', 'capture-collapse-button', () => {
      this.setCollapsed(!this.collapsed);
      handlers.relayout();
    }, 'button capture-collapse');
    this.collapse.title = '收合拍照區';
    this.element = h(doc, 'section', { class: 'capture-section', testid: 'capture-section' }, [
      h(doc, 'div', { class: 'capture-controls' }, [
        this.manualCapture, this.autoCapture.label, this.camera.label,
        h(doc, 'label', { class: 'capture-framing' }, ['選框模式', this.framing]),
        this.receiptOcr.label, this.upload.label, this.realtime.label,
      ]),
      this.collapse,
    ]);
  }

  isCollapsed(): boolean {
    return this.collapsed;
  }

  private setCollapsed(collapsed: boolean): void {
    this.collapsed = collapsed;
    this.element.classList.toggle('is-collapsed', collapsed);
    this.collapse.textContent = collapsed ? '展開' : '折叠';
    this.collapse.title = collapsed ? '展開拍照區' : '收合拍照區';
    this.collapse.setAttribute('aria-expanded', String(!collapsed));
  }
}

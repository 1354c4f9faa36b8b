// A modal dialog on a translucent backdrop, attached to the document body and removed when it
// closes: Escape closes it, the focus returns to where it was, and a backdrop click closes it
// when the dialog says so.
import { h, type Child } from './dom';

export interface ModalOptions {
  /** The accessible label of the dialog. */
  label: string;
  id?: string;
  testid?: string;
  class?: string;
  closeOnBackdrop?: boolean;
  /** Runs once after the dialog was removed, whatever closed it. */
  onClose?: () => void;
}

export class ModalDialog {
  readonly backdrop: HTMLDivElement;
  readonly panel: HTMLDivElement;
  private readonly returnFocus: Element | null;
  private open = true;

  constructor(private readonly doc: Document, private readonly options: ModalOptions, children: readonly Child[]) {
    this.returnFocus = doc.activeElement;
    this.panel = h(doc, 'div', {
      class: ['modal-dialog', options.class], testid: options.testid,
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': options.label, tabindex: -1 },
    }, children);
    this.backdrop = h(doc, 'div', { class: 'modal-backdrop', attrs: { id: options.id } }, [this.panel]);
    this.backdrop.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      this.close();
    });
    this.backdrop.addEventListener('click', (event) => {
      if (options.closeOnBackdrop && event.target === this.backdrop) this.close();
    });
    doc.body.appendChild(this.backdrop);
    // Escape must reach the dialog even when the opener gives no control the focus.
    this.panel.focus();
  }

  get isOpen(): boolean {
    return this.open;
  }

  close(): void {
    if (!this.open) return;
    this.open = false;
    this.backdrop.remove();
    const target = this.returnFocus as HTMLElement | null;
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
    this.options.onClose?.();
  }
}

export function dialog_button(doc: Document, label: string, onClick: () => void,
  spec: { testid?: string; primary?: boolean; class?: string } = {}): HTMLButtonElement {
  const button = h(doc, 'button', {
    class: ['button', spec.primary ? 'primary' : null, spec.class], testid: spec.testid, text: label, props: { type: 'button' },
  });
  button.addEventListener('click', () => { if (!button.disabled) onClick(); });
  return button;
}

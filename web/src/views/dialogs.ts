// A modal dialog on a translucent backdrop, attached to the document body and removed when it
// closes: while it is open the rest of the page is inert (no focus, no keys, no clicks behind
// it) and Tab cycles through the dialog's own controls; Escape closes it, the focus returns to where it was (or, when that control can no longer
// take it, to the nearest one that can), and a backdrop click closes it when the dialog says so.
// Dialogs stack: only the last one opened and still open takes input, whichever closes first.
import { h, type Child } from './dom';

const FOCUSABLE = 'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';
const BACKDROP_CLASS = 'modal-backdrop';
// Marks the parts of the page that the open dialogs made inert; parts inert for another reason
// are left as they are.
const DIALOG_INERT = 'data-dialog-inert';

/**
 * Makes every part of the page inert but the topmost open dialog, or lifts what the dialogs set
 * when none is open. Read from the page itself, so dialogs closed in any order leave it right.
 */
function apply_dialog_inert(doc: Document): void {
  const parts = [...doc.body.children];
  const top = parts.filter((part) => part.classList.contains(BACKDROP_CLASS)).at(-1) ?? null;
  for (const part of parts) {
    const marked = part.hasAttribute(DIALOG_INERT);
    if (top !== null && part !== top) {
      if (part.hasAttribute('inert')) continue;
      part.setAttribute('inert', '');
      part.setAttribute(DIALOG_INERT, '');
    } else if (marked) {
      part.removeAttribute('inert');
      part.removeAttribute(DIALOG_INERT);
    }
  }
}

/** Connected, enabled, shown and not inside an inert part of the page. */
function can_take_focus(element: Element): element is HTMLElement {
  if (!element.isConnected || typeof (element as HTMLElement).focus !== 'function') return false;
  if ((element as HTMLButtonElement).disabled === true || element.matches(':disabled')) return false;
  return element.closest('[inert], [hidden]') === null;
}

/**
 * Gives the focus back after a dialog: to the control that had it, else to the first control
 * that can take it in the nearest enclosing part of the page, else in the page's first part.
 */
export function return_focus(doc: Document, opener: Element | null): void {
  const candidates: Element[] = [];
  if (opener) {
    candidates.push(opener);
    for (let part = opener.parentElement; part && part !== doc.body; part = part.parentElement) {
      candidates.push(...part.querySelectorAll(FOCUSABLE));
    }
  }
  candidates.push(...doc.body.querySelectorAll(FOCUSABLE));
  for (const candidate of candidates) {
    if (!can_take_focus(candidate)) continue;
    candidate.focus();
    if (doc.activeElement === candidate) return;
  }
}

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
    this.backdrop = h(doc, 'div', { class: BACKDROP_CLASS, attrs: { id: options.id } }, [this.panel]);
    this.backdrop.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') this.keep_tab_inside(event);
      if (event.key !== 'Escape') return;
      event.preventDefault();
      this.close();
    });
    this.backdrop.addEventListener('click', (event) => {
      if (options.closeOnBackdrop && event.target === this.backdrop) this.close();
    });
    doc.body.appendChild(this.backdrop);
    apply_dialog_inert(doc);
    // Escape must reach the dialog even when the opener gives no control the focus.
    this.panel.focus();
  }

  get isOpen(): boolean {
    return this.open;
  }

  /** Tab from the last control goes to the first and Shift+Tab from the first to the last, never out of the page. */
  private keep_tab_inside(event: KeyboardEvent): void {
    const controls = [...this.panel.querySelectorAll(FOCUSABLE)].filter(can_take_focus);
    const first = controls[0];
    const last = controls[controls.length - 1];
    if (!first || !last) {
      event.preventDefault();
      this.panel.focus();
      return;
    }
    const active = this.doc.activeElement;
    const leaving = event.shiftKey ? active === first || active === this.panel : active === last;
    if (!leaving) return;
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }

  close(): void {
    if (!this.open) return;
    this.open = false;
    const hadFocus = this.backdrop.contains(this.doc.activeElement);
    this.backdrop.remove();
    apply_dialog_inert(this.doc);
    // A dialog closed under another leaves the focus where it is, inside the one on top.
    if (hadFocus || this.doc.activeElement === null || this.doc.activeElement === this.doc.body) {
      const top = [...this.doc.body.querySelectorAll(`:scope > .${BACKDROP_CLASS}`)].at(-1);
      const panel = top?.querySelector<HTMLElement>('[role="dialog"]');
      if (panel && !panel.contains(this.returnFocus)) panel.focus();
      else return_focus(this.doc, this.returnFocus);
    }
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

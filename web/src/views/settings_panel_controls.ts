// Small control builders shared by the settings panel's sections: switches, selects, number
// fields and status dots, each wired to one handler through the panel's listener scope.
import { h, type Child } from './dom';
import type { Tone } from './shell_text';

/** Adds listeners that stop with the panel: none fires after unmount or on a disabled control. */
export interface ListenerScope {
  on<E extends keyof HTMLElementEventMap>(element: HTMLElement, type: E, handler: (event: HTMLElementEventMap[E]) => void): void;
}

export function make_listener_scope(signal: AbortSignal, isMounted: () => boolean): ListenerScope {
  return {
    on(element, type, handler) {
      element.addEventListener(type, (event) => {
        if (!isMounted()) return;
        if ((element as HTMLInputElement).disabled === true) return;
        handler(event as never);
      }, { signal });
    },
  };
}

export interface SwitchControl { label: HTMLLabelElement; input: HTMLInputElement }

export function switch_control(doc: Document, scope: ListenerScope, text: string, testid: string,
  onChange: (checked: boolean) => void, title?: string): SwitchControl {
  const input = h(doc, 'input', { testid, props: { type: 'checkbox' }, attrs: { role: 'switch' } });
  const label = h(doc, 'label', { class: 'switch', attrs: { title } }, [input, h(doc, 'span', { class: 'switch-label', text })]);
  scope.on(input, 'change', () => onChange(input.checked));
  return { label, input };
}

export function button_control(doc: Document, scope: ListenerScope, text: string, testid: string, onClick: () => void,
  className = 'button'): HTMLButtonElement {
  const button = h(doc, 'button', { class: className, testid, text, props: { type: 'button' } });
  scope.on(button, 'click', () => onClick());
  return button;
}

export function select_control(doc: Document, scope: ListenerScope, testid: string,
  options: readonly (readonly [string, string])[], onChange: (value: string) => void): HTMLSelectElement {
  const select = h(doc, 'select', { testid }, options.map(([value, text]) => h(doc, 'option', { text, props: { value } })));
  scope.on(select, 'change', () => onChange(select.value));
  return select;
}

export function number_control(doc: Document, scope: ListenerScope, testid: string,
  range: { min: number; max: number; step: number }, onChange: (value: number, text: string) => void): HTMLInputElement {
  const input = h(doc, 'input', {
    testid, props: { type: 'number' }, attrs: { min: range.min, max: range.max, step: range.step, inputmode: 'decimal' },
  });
  scope.on(input, 'change', () => onChange(Number(input.value), input.value));
  return input;
}

export function field_row(doc: Document, label: string, control: Child, extra: readonly Child[] = []): HTMLElement {
  return h(doc, 'div', { class: 'settings-field' }, [h(doc, 'label', { class: 'settings-label' }, [label, control]), ...extra]);
}

export function section(doc: Document, testid: string, heading: string | null, children: readonly Child[],
  className = 'settings-section'): HTMLElement {
  return h(doc, 'section', { class: className, testid }, [heading ? h(doc, 'h3', { text: heading }) : null, ...children]);
}

export interface StatusDot { element: HTMLElement; hidden: HTMLElement }

export function status_dot(doc: Document, testid: string): StatusDot {
  const hidden = h(doc, 'span', { class: 'visually-hidden' });
  const element = h(doc, 'span', { class: 'status-dot', testid, attrs: { role: 'img' } }, [hidden]);
  return { element, hidden };
}

export function render_status_dot(dot: StatusDot, prefix: string, text: string, tone: Tone): void {
  const label = `${prefix}：${text}`;
  if (dot.element.dataset['tone'] !== tone) dot.element.dataset['tone'] = tone;
  if (dot.element.title !== label) dot.element.title = label;
  if (dot.element.getAttribute('aria-label') !== label) dot.element.setAttribute('aria-label', label);
  if (dot.hidden.textContent !== text) dot.hidden.textContent = text;
}

export function set_value(field: HTMLInputElement | HTMLSelectElement, value: string): void {
  if (field.value !== value) field.value = value;
}

/** Writes a field's value unless the user is typing in it. */
export function write_field(field: HTMLInputElement | HTMLSelectElement, value: string): void {
  if (field.ownerDocument.activeElement !== field) set_value(field, value);
}

export function set_checked(input: HTMLInputElement, checked: boolean): void {
  if (input.checked !== checked) input.checked = checked;
}

export function set_disabled(control: HTMLInputElement | HTMLSelectElement | HTMLButtonElement, disabled: boolean,
  title?: string): void {
  if (control.disabled !== disabled) control.disabled = disabled;
  if (title !== undefined) {
    const wanted = disabled ? title : '';
    if (wanted === '' ? control.hasAttribute('title') : control.title !== wanted) {
      if (wanted === '') control.removeAttribute('title');
      else control.title = wanted;
    }
  }
}

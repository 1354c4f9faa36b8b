// The views build plain DOM: one small helper makes an element with its attributes, properties
// and children, so that every view spells its structure the same way.

export type Child = Node | string | null | undefined | false;

export interface ElementSpec {
  /** Class names; falsy entries are skipped. */
  class?: string | readonly (string | false | null | undefined)[];
  /** `data-testid`. */
  testid?: string;
  text?: string;
  /** Attributes; null, undefined and false are left out, true becomes an empty attribute. */
  attrs?: Record<string, string | number | boolean | null | undefined>;
  /** Properties set on the element itself (value, checked, disabled, type, ...). */
  props?: Record<string, unknown>;
  /** `data-*` entries. */
  data?: Record<string, string>;
  hidden?: boolean;
}

export function h<K extends keyof HTMLElementTagNameMap>(
  doc: Document, tag: K, spec: ElementSpec = {}, children: readonly Child[] = [],
): HTMLElementTagNameMap[K] {
  const element = doc.createElement(tag);
  const classes = typeof spec.class === 'string' ? spec.class.split(' ') : spec.class ?? [];
  for (const name of classes) if (name) element.classList.add(name);
  if (spec.testid !== undefined) element.dataset['testid'] = spec.testid;
  for (const [name, value] of Object.entries(spec.attrs ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    element.setAttribute(name, value === true ? '' : String(value));
  }
  for (const [name, value] of Object.entries(spec.data ?? {})) element.dataset[name] = value;
  for (const [name, value] of Object.entries(spec.props ?? {})) Reflect.set(element, name, value);
  if (spec.hidden) element.hidden = true;
  if (spec.text !== undefined) element.textContent = spec.text;
  append(element, children);
  return element;
}

export type ElementMaker = <K extends keyof HTMLElementTagNameMap>(
  tag: K, spec?: ElementSpec, children?: readonly Child[]) => HTMLElementTagNameMap[K];

/** `h` bound to one document, for views that build many elements. */
export function element_maker(doc: Document): ElementMaker {
  return (tag, spec, children) => h(doc, tag, spec, children);
}

export function append(parent: Node, children: readonly Child[]): void {
  const doc = parent.ownerDocument ?? (parent as Document);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(typeof child === 'string' ? doc.createTextNode(child) : child);
  }
}

/** Sets a text only when it differs, so a redraw does not disturb selection or screen readers. */
export function set_text(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

/** Sets the class attribute only when it differs. */
export function set_class(element: Element, className: string): void {
  if (element.className !== className) element.className = className;
}

/**
 * Makes `children` the parent's children while leaving in place every node that stays: a node
 * taken out and put back loses the focus and any click being pressed on it.
 */
export function keep_children(parent: Node, children: readonly Node[]): void {
  const wanted = new Set(children);
  for (const child of [...parent.childNodes]) if (!wanted.has(child)) parent.removeChild(child);
  children.forEach((child, index) => {
    const at = parent.childNodes[index] ?? null;
    if (at !== child) parent.insertBefore(child, at);
  });
}

/** Shows or hides with the `hidden` property, touching the element only on a change. */
export function show(element: HTMLElement, shown: boolean): void {
  if (element.hidden === shown) element.hidden = !shown;
}

/** Sets or removes an attribute, touching the element only on a change. */
export function set_attr(element: Element, name: string, value: string | null): void {
  if (value === null) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

/** The element has the keyboard focus (its typed text must not be overwritten by a redraw). */
export function has_focus(element: Element): boolean {
  return element.ownerDocument.activeElement === element;
}

/** The window of the document the view lives in; views read no global window. */
export function view_window(doc: Document): Window {
  const window = doc.defaultView;
  if (!window) throw new Error('view document has no window');
  return window;
}

/** Adds a listener and returns its removal, so a view can drop all of them in one pass. */
export function listen<E extends Event = Event>(
  target: EventTarget, type: string, handler: (event: E) => void, options?: AddEventListenerOptions | boolean,
): () => void {
  const listener = handler as EventListener;
  target.addEventListener(type, listener, options);
  return () => target.removeEventListener(type, listener, options);
}

/** Enter or Space: the keys that press a focused control. */
export function is_activation_key(event: KeyboardEvent): boolean {
  return event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar';
}

// Element building for the preview, overlay, recent-list and batch views: one call per element
// with its attributes and children, so the element tables read the same in the code.

export type AttributeValue = string | number | boolean | null | undefined;
export type Attributes = Record<string, AttributeValue>;
export type Child = Node | string | null | undefined | false;

/**
 * `hidden` sets the property; `false`, null and undefined leave an attribute out; `true` sets it
 * empty; every other key is set as written (so "class", "data-testid", "aria-label" …).
 */
export function make_element<K extends keyof HTMLElementTagNameMap>(
  document: Document, tag: K, attributes: Attributes = {}, children: readonly Child[] = [],
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'hidden') element.hidden = value === true;
    else if (value === true) element.setAttribute(name, '');
    else if (value !== false && value !== null && value !== undefined) element.setAttribute(name, String(value));
  }
  append_children(element, children);
  return element;
}

export function append_children(parent: Node, children: readonly Child[]): void {
  const document = parent.ownerDocument ?? (parent as Document);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

/** The window of the document the view lives in; views read no global window. */
export function view_window(document: Document): Window {
  const window = document.defaultView;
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

export function is_activation_key(event: KeyboardEvent): boolean {
  return event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar';
}

export type ElementMaker = <K extends keyof HTMLElementTagNameMap>(
  tag: K, attributes?: Attributes, children?: readonly Child[]) => HTMLElementTagNameMap[K];

/** `make_element` bound to one document. */
export function element_maker(document: Document): ElementMaker {
  return (tag, attributes, children) => make_element(document, tag, attributes, children);
}

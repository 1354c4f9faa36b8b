// Texts that come from sidecars and the remote service, as the page shows them. A direction
// override or isolate inside such a text would reorder what the user reads ("\u202Egpj.exe"
// reads "exe.jpg"), so they are left out; a very long text is cut, so that one field cannot
// make a row screens tall; and each field gets its own direction, so a right-to-left name
// cannot pull the text around it. Only the display changes: stored values stay as they are.
import { h, type ElementSpec } from './dom';

/** U+202A–U+202E (embeddings and overrides) and U+2066–U+2069 (isolates). */
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** Characters of one field shown at most; the full text stays in the element's title. */
export const FIELD_TEXT_LIMIT = 120;
/** A title (tooltip) carries more, but not an unbounded text either. */
export const TITLE_TEXT_LIMIT = 1000;

export function neutralise_direction(text: string): string {
  return text.replace(DIRECTION_CONTROLS, '');
}

/** The text without direction controls, cut to `limit` characters (never inside a surrogate pair) with "…". */
export function display_text(text: string, limit = FIELD_TEXT_LIMIT): string {
  const plain = neutralise_direction(text);
  if (plain.length <= limit) return plain;
  const characters = Array.from(plain);
  return characters.length <= limit ? plain : `${characters.slice(0, limit - 1).join('')}…`;
}

/**
 * An element showing one outside text in its own direction (dir="auto" isolates it from its
 * neighbours); a cut text keeps more of itself in the title.
 */
export function field_text<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, text: string,
  spec: ElementSpec = {}, limit = FIELD_TEXT_LIMIT): HTMLElementTagNameMap[K] {
  const shown = display_text(text, limit);
  const cut = shown !== neutralise_direction(text);
  return h(doc, tag, {
    ...spec, text: shown,
    attrs: { dir: 'auto', ...spec.attrs, ...(cut ? { title: display_text(text, TITLE_TEXT_LIMIT) } : {}) },
  });
}

/** An outside text inside a sentence of ours: a <bdi>, so its direction stays its own. */
export function isolated(doc: Document, text: string, limit = FIELD_TEXT_LIMIT): HTMLElement {
  return field_text(doc, 'bdi', text, {}, limit);
}

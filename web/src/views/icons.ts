// The interface's sixteen line icons, drawn inline so that they take the text colour and need
// no file requests.

const SVG = 'http://www.w3.org/2000/svg';

export const IconPaths = {
  search: ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M16.2 16.2L21 21'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  warning: ['M12 3L2 20h20L12 3z', 'M12 10v4', 'M12 17v.5'],
  info: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 11v6', 'M12 7.5v.5'],
  hourglass: ['M6 3h12', 'M6 21h12', 'M7 3c0 5 10 5 10 9s-10 4-10 9', 'M17 3c0 5-10 5-10 9s10 4 10 9'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  refresh: ['M20 11a8 8 0 1 0-2.3 5.7', 'M20 4v7h-7'],
  upload: ['M4 15v4h16v-4', 'M12 4v11', 'M7 9l5-5l5 5'],
  'external-link': ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v6H4V6h6'],
  circle: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z'],
  plus: ['M12 5v14', 'M5 12h14'],
  minus: ['M5 12h14'],
  'minus-circle': ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M8 12h8'],
  pause: ['M9 5v14', 'M15 5v14'],
  'arrow-right': ['M4 12h16', 'M14 6l6 6l-6 6'],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof IconPaths;

export function icon(doc: Document, name: IconName, size = 14): SVGSVGElement {
  return line_icon(doc, name, IconPaths[name], size);
}

/** A line drawing in the icons' manner, for the few shapes that only one view draws. */
export function line_icon(doc: Document, name: string, paths: readonly string[], size = 14): SVGSVGElement {
  const svg = doc.createElementNS(SVG, 'svg');
  const attributes: Record<string, string> = {
    viewBox: '0 0 24 24', width: String(size), height: String(size), fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', class: 'ui-icon',
    'aria-hidden': 'true', 'data-icon': name,
  };
  for (const [key, value] of Object.entries(attributes)) svg.setAttribute(key, value);
  for (const d of paths) {
    const path = doc.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

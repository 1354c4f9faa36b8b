// The line icons that the recent list and batch views draw. The shell's icon set uses the same
// rules (24 × 24 view box, no fill, current text colour); these views need only this subset.

const SVG = 'http://www.w3.org/2000/svg';

const shapes = {
  search: ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M16.5 16.5L21 21'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  warning: ['M12 3L2 21h20z', 'M12 10v5', 'M12 18v.01'],
  hourglass: ['M6 3h12', 'M6 21h12', 'M7 3c0 5 10 5 10 9s-10 4-10 9', 'M17 3c0 5-10 5-10 9s10 4 10 9'],
  check: ['M5 12l5 5L20 7'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  refresh: ['M20 11a8 8 0 1 0-2.3 5.7', 'M20 4v7h-7'],
  upload: ['M4 15v4h16v-4', 'M12 15V4', 'M7 9l5-5l5 5'],
  'minus-circle': ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M8 12h8'],
  pause: ['M9 5v14', 'M15 5v14'],
} as const;

export type RecentIconName = keyof typeof shapes;

export function recent_icon(document: Document, name: RecentIconName, size = 14): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [key, value] of Object.entries({
    viewBox: '0 0 24 24', width: String(size), height: String(size), fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', class: 'ui-icon',
    'aria-hidden': 'true', 'data-icon': name,
  })) svg.setAttribute(key, value);
  for (const d of shapes[name]) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

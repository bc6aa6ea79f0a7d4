// The drawer's row icons, drawn inline (no emoji font needed).
const SVG = 'http://www.w3.org/2000/svg';

const PATHS = {
  folder: 'M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z',
  file: 'M6 3h8l4 4v14H6zM14 3v4h4',
  drive: 'M3 13l2-7h14l2 7v5H3zM3 13h18M16 16h2',
};

export function fileIcon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'files-svg ' + name);
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', PATHS[name]);
  svg.append(path);
  return svg;
}

// Small inline icons: by operating system or platform, and the crossed-out bell.
const SVG = 'http://www.w3.org/2000/svg';

const PATHS = {
  windows: 'M3 5l7-1v7H3zM11 4l10-1.5V11H11zM3 12h7v7l-7-1zM11 12h10v8.5L11 19z',
  apple:
    'M16.4 12.6c0-2.3 1.9-3.4 2-3.5-1.1-1.6-2.8-1.8-3.4-1.8-1.4-.1-2.8.9-3.5.9s-1.9-.9-3.1-.8C6.8 7.4 5.3 8.3 4.5 9.7c-1.7 2.9-.4 7.2 1.2 9.5.8 1.1 1.7 2.4 2.9 2.4 1.2-.1 1.6-.8 3-.8s1.8.8 3 .7c1.3 0 2.1-1.1 2.8-2.3.9-1.3 1.3-2.6 1.3-2.6s-2.3-.9-2.3-4zM14.2 5.8c.6-.8 1.1-1.8 1-2.8-.9 0-2 .6-2.6 1.4-.6.7-1.1 1.7-1 2.7 1 .1 2-.5 2.6-1.3z',
  linux:
    'M12 2c-2 0-3 1.8-3 4 0 1.3.3 2.3-.6 3.6C7 11.4 5.5 13.6 5.5 16c0 .8.2 1.5.5 2-.9.4-1.5 1-1.5 1.7 0 1.2 2 1.8 4 2.1 1.2.2 2.3-.3 3.5-.3s2.3.5 3.5.3c2-.3 4-.9 4-2.1 0-.7-.6-1.3-1.5-1.7.3-.5.5-1.2.5-2 0-2.4-1.5-4.6-2.9-6.4C14.7 8.3 15 7.3 15 6c0-2.2-1-4-3-4z',
  android:
    'M6 9h12v8a1 1 0 0 1-1 1h-1v3h-2v-3h-4v3H8v-3H7a1 1 0 0 1-1-1zM4 9h1.5v6H4zM18.5 9H20v6h-1.5zM7 8a5 5 0 0 1 10 0zM9.5 5.5a.7.7 0 1 0 0 .01zM14.5 5.5a.7.7 0 1 0 0 .01z',
  monitor: 'M3 4h18v12H3zM5 6v8h14V6zM9 18h6v2H9z',
  bellOff:
    'M12 22a2 2 0 0 0 2-2h-4a2 2 0 0 0 2 2zM18 16v-5c0-3.1-1.6-5.6-4.5-6.3V4a1.5 1.5 0 0 0-3 0v.7C7.6 5.4 6 7.9 6 11v5l-2 2v1h16v-1zM3 3l18 18',
};

function icon(name, cls) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon ' + cls);
  svg.dataset.icon = name;
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', PATHS[name]);
  if (name === 'bellOff') {
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', '1.8');
  }
  svg.append(path);
  return svg;
}

const OS_ICONS = {windows: 'windows', darwin: 'apple', ios: 'apple', linux: 'linux', android: 'android'};

export const osIcon = (os) => icon(OS_ICONS[String(os || '').toLowerCase()] || 'monitor', 'os-icon');
export const bellOffIcon = () => icon('bellOff', 'bell-off');

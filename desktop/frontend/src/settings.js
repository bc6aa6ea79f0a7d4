// Terminal settings (kx_settings merged over the defaults), the fonts and the colour schemes.
import {K, readJSON, writeJSON} from './storage.js';

export const DEFAULT_SETTINGS = {fontKey: 'jetbrains', fontSize: 14, schemeKey: 'campbell', micThreshold: 0.012};

export const FONTS = [
  {key: 'cascadia', label: 'Cascadia Mono', family: '"Cascadia Mono", "Cascadia Code", Consolas, monospace'},
  {key: 'jetbrains', label: 'JetBrains Mono', family: '"JetBrains Mono", Consolas, monospace'},
  {key: 'consolas', label: 'Consolas', family: 'Consolas, monospace'},
  {key: 'firacode', label: 'Fira Code', family: '"Fira Code", Consolas, monospace'},
];

const campbell = {
  background: '#0c0c0c',
  foreground: '#cccccc',
  cursor: '#ffffff',
  cursorAccent: '#0c0c0c',
  selectionBackground: '#ffffff40',
  black: '#0c0c0c',
  red: '#c50f1f',
  green: '#13a10e',
  yellow: '#c19c00',
  blue: '#0037da',
  magenta: '#881798',
  cyan: '#3a96dd',
  white: '#cccccc',
  brightBlack: '#767676',
  brightRed: '#e74856',
  brightGreen: '#16c60c',
  brightYellow: '#f9f1a5',
  brightBlue: '#3b78ff',
  brightMagenta: '#b4009e',
  brightCyan: '#61d6d6',
  brightWhite: '#f2f2f2',
};

const ANSI = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
const ANSI_NAMES = [...ANSI, ...ANSI.map((n) => 'bright' + n[0].toUpperCase() + n.slice(1))];

// A theme from the published scheme: background, foreground, the 16 colours; the cursor is the
// foreground unless named, the cursor accent the background.
function scheme(background, foreground, colors, cursor = foreground) {
  const theme = {background, foreground, cursor, cursorAccent: background, selectionBackground: foreground + '40'};
  ANSI_NAMES.forEach((name, i) => (theme[name] = colors[i]));
  return theme;
}

const solarized = ['#073642', '#dc322f', '#859900', '#b58900', '#268bd2', '#d33682', '#2aa198', '#eee8d5',
  '#002b36', '#cb4b16', '#586e75', '#657b83', '#839496', '#6c71c4', '#93a1a1', '#fdf6e3'];

export const SCHEMES = [
  {key: 'campbell', label: 'Campbell', theme: campbell},
  {key: 'campbell-ps', label: 'Campbell PowerShell', theme: {...campbell, background: '#012456', cursorAccent: '#012456'}},
  {key: 'onehalf-dark', label: 'One Half Dark', theme: scheme('#282c34', '#dcdfe4', ['#282c34', '#e06c75', '#98c379',
    '#e5c07b', '#61afef', '#c678dd', '#56b6c2', '#dcdfe4', '#5a6374', '#e06c75', '#98c379', '#e5c07b', '#61afef', '#c678dd',
    '#56b6c2', '#dcdfe4'], '#ffffff')},
  {key: 'solarized-dark', label: 'Solarized Dark', theme: scheme('#002b36', '#839496', solarized, '#93a1a1')},
  {key: 'gruvbox-dark', label: 'Gruvbox Dark', theme: scheme('#282828', '#ebdbb2', ['#282828', '#cc241d', '#98971a',
    '#d79921', '#458588', '#b16286', '#689d6a', '#a89984', '#928374', '#fb4934', '#b8bb26', '#fabd2f', '#83a598', '#d3869b',
    '#8ec07c', '#ebdbb2'])},
  {key: 'dracula', label: 'Dracula', theme: scheme('#282a36', '#f8f8f2', ['#21222c', '#ff5555', '#50fa7b', '#f1fa8c',
    '#bd93f9', '#ff79c6', '#8be9fd', '#f8f8f2', '#6272a4', '#ff6e6e', '#69ff94', '#ffffa5', '#d6acff', '#ff92df', '#a4ffff',
    '#ffffff'])},
  {key: 'tango-dark', label: 'Tango Dark', theme: scheme('#000000', '#d3d7cf', ['#000000', '#cc0000', '#4e9a06', '#c4a000',
    '#3465a4', '#75507b', '#06989a', '#d3d7cf', '#555753', '#ef2929', '#8ae234', '#fce94f', '#729fcf', '#ad7fa8', '#34e2e2',
    '#eeeeec'], '#ffffff')},
  {key: 'nord', label: 'Nord', theme: scheme('#2e3440', '#d8dee9', ['#3b4252', '#bf616a', '#a3be8c', '#ebcb8b', '#81a1c1',
    '#b48ead', '#88c0d0', '#e5e9f0', '#4c566a', '#bf616a', '#a3be8c', '#ebcb8b', '#81a1c1', '#b48ead', '#8fbcbb', '#eceff4'])},
  {key: 'solarized-light', label: 'Solarized Light', theme: scheme('#fdf6e3', '#657b83', solarized, '#586e75')},
  {key: 'onehalf-light', label: 'One Half Light', theme: scheme('#fafafa', '#383a42', ['#383a42', '#e45649', '#50a14f',
    '#c18401', '#0184bc', '#a626a4', '#0997b3', '#fafafa', '#4f525d', '#df6c75', '#98c379', '#e4c07a', '#61afef', '#c577dd',
    '#56b5c1', '#ffffff'], '#4f525d')},
];

export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 28;
export const clampFontSize = (n) =>
  Number.isFinite(Number(n)) ? Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, Math.round(Number(n)))) : DEFAULT_SETTINGS.fontSize;

// kx_settings over the defaults; a stored size outside 10..28 is brought inside.
export function loadSettings() {
  const stored = readJSON(K.settings, {});
  const s = {...DEFAULT_SETTINGS, ...(stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {})};
  s.fontSize = clampFontSize(s.fontSize);
  if (typeof s.fontKey !== 'string') s.fontKey = DEFAULT_SETTINGS.fontKey;
  if (typeof s.schemeKey !== 'string') s.schemeKey = DEFAULT_SETTINGS.schemeKey;
  const mic = Number(s.micThreshold);
  s.micThreshold = Number.isFinite(mic) && mic > 0 ? mic : DEFAULT_SETTINGS.micThreshold;
  return s;
}

export function saveSettings(s) {
  writeJSON(K.settings, s);
}

export const fontOf = (s) => (FONTS.find((f) => f.key === s.fontKey) || FONTS[0]).family;
export const themeOf = (s) => (SCHEMES.find((x) => x.key === s.schemeKey) || SCHEMES[0]).theme;

// Terminal settings (kx_settings merged over the defaults), the fonts and the colour schemes.
import {K, readJSON} from './storage.js';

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

export const SCHEMES = [
  {key: 'campbell', label: 'Campbell', theme: campbell},
  {key: 'campbell-ps', label: 'Campbell PowerShell', theme: {...campbell, background: '#012456', cursorAccent: '#012456'}},
];

export function loadSettings() {
  const stored = readJSON(K.settings, {});
  return {...DEFAULT_SETTINGS, ...(stored && typeof stored === 'object' ? stored : {})};
}

export const fontOf = (s) => (FONTS.find((f) => f.key === s.fontKey) || FONTS[0]).family;
export const themeOf = (s) => (SCHEMES.find((x) => x.key === s.schemeKey) || SCHEMES[0]).theme;

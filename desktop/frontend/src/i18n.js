// The page's texts: one table per language, the active language, lookup and "%s" filling.
import de from './texts/de.js';
import en from './texts/en.js';
import es from './texts/es.js';
import fr from './texts/fr.js';
import ja from './texts/ja.js';
import ko from './texts/ko.js';
import zhHant from './texts/zh-Hant.js';
import zh from './texts/zh.js';
import {K, read, write} from './storage.js';

export const TABLES = {en, de, fr, es, zh, 'zh-Hant': zhHant, ja, ko};
export const LANGS = Object.keys(TABLES);
// Each language in its own language, in the order of the language list (after the system entry).
export const LANG_NAMES = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  es: 'Español',
  zh: '简体中文',
  'zh-Hant': '繁體中文',
  ja: '日本語',
  ko: '한국어',
};

// The language for a stored code and the web view's language tag.
export function chooseLang(stored, systemTag) {
  if (LANGS.includes(stored)) return stored;
  const tag = String(systemTag || '').toLowerCase();
  if (tag.startsWith('zh')) {
    return ['hant', '-tw', '-hk', '-mo'].some((m) => tag.includes(m)) ? 'zh-Hant' : 'zh';
  }
  const base = tag.split('-')[0];
  return LANGS.includes(base) ? base : 'en';
}

// Puts each present argument in place of the next "%s"; the arguments' own text is never read
// as a pattern.
export function fill(text, args) {
  const present = args.filter((a) => a !== undefined && a !== null);
  const parts = text.split('%s');
  let out = parts[0];
  for (let i = 1; i < parts.length; i++) {
    out += (i <= present.length ? String(present[i - 1]) : '%s') + parts[i];
  }
  return out;
}

let active = 'en';

export function lang() {
  return active;
}

// The active language's text for `key`, else English, else the key; then the arguments.
export function t(key, ...args) {
  const text = TABLES[active][key] ?? TABLES.en[key] ?? key;
  return args.length ? fill(text, args) : text;
}

// A count's text: the form the active language uses for `n` ("_one" after the key for a singular,
// where the language has one), with `n` in place of "%s".
export function tCount(key, n) {
  const one = new Intl.PluralRules(active).select(n) === 'one' && TABLES[active][key + '_one'] !== undefined;
  return t(one ? key + '_one' : key, n);
}

export function initLang() {
  active = chooseLang(read(K.lang) || '', navigator.language);
  document.documentElement.lang = active;
}

// `code` "" is the system language.
export function setLang(code) {
  write(K.lang, code);
  initLang();
}

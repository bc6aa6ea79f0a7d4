import {readFileSync, readdirSync, statSync} from 'node:fs';
import {join} from 'node:path';
import {describe, expect, test} from 'vitest';
import {LANGS, TABLES, chooseLang, fill, initLang, t, tCount} from '../src/i18n.js';

describe('language choice', () => {
  test.each([
    ['de', 'fr-FR', 'de'],
    ['zh-Hant', 'en-US', 'zh-Hant'],
    ['pt', 'pt-BR', 'en'],
    ['', 'zh-HK', 'zh-Hant'],
    ['', 'zh-TW', 'zh-Hant'],
    ['', 'zh-Hant-MO', 'zh-Hant'],
    ['', 'zh-CN', 'zh'],
    ['', 'zh', 'zh'],
    ['', 'de-AT', 'de'],
    ['', 'ko', 'ko'],
    ['', '', 'en'],
    [null, 'JA-jp', 'ja'],
  ])('stored %j, system %j -> %s', (stored, tag, want) => expect(chooseLang(stored, tag)).toBe(want));
});

describe('filling', () => {
  test.each([
    ['Download "%s" (%s)?', ['a.txt', '3 KB'], 'Download "a.txt" (3 KB)?'],
    ['%s and %s', ['$&', "$'x"], "$& and $'x"],
    ['%s / %s', ['%s', 'b'], '%s / b'],
    ['%s:%s', ['only'], 'only:%s'],
    ['%s:%s', [undefined, 'second'], 'second:%s'],
    ['no placeholder', ['x'], 'no placeholder'],
  ])('%s with %j', (text, args, want) => expect(fill(text, args)).toBe(want));

  test('lookup falls back to English, then to the key', () => {
    const saved = TABLES.de.session_gone;
    delete TABLES.de.session_gone;
    try {
      localStorage.setItem('kx_lang', 'de');
      initLang();
      expect(t('cancel')).toBe('Abbrechen');
      expect(t('session_gone')).toBe('This session no longer exists');
      expect(t('no_such_key')).toBe('no_such_key');
      expect(t('files_download_q', 'x', '1 MB')).toBe('„x“ (1 MB) herunterladen?');
    } finally {
      TABLES.de.session_gone = saved;
      localStorage.clear();
      initLang();
    }
  });
});

describe('counts', () => {
  test.each([
    ['en', 1, ' session'],
    ['en', 2, ' sessions'],
    ['de', 1, ' Sitzung'],
    ['de', 0, ' Sitzungen'],
    ['fr', 1, ' session'],
    ['es', 1, ' sesión'],
    ['es', 11, ' sesiones'],
    ['zh', 1, ' 个会话'],
  ])('%s: %i and its word for sessions', (lang, n, want) => {
    localStorage.setItem('kx_lang', lang);
    initLang();
    try {
      expect(tCount('sessions_suffix', n)).toBe(want);
    } finally {
      localStorage.clear();
      initLang();
    }
  });
});

function sources(dir) {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    return statSync(p).isDirectory() ? sources(p) : p.endsWith('.js') ? [p] : [];
  });
}

describe('completeness', () => {
  const english = Object.keys(TABLES.en).sort();

  test('there are eight languages', () => expect(LANGS).toEqual(['en', 'de', 'fr', 'es', 'zh', 'zh-Hant', 'ja', 'ko']));

  test.each(LANGS)('%s has exactly the English keys, with as many placeholders', (lang) => {
    expect(Object.keys(TABLES[lang]).sort()).toEqual(english);
    const holes = (s) => s.split('%s').length;
    const wrong = english.filter((k) => holes(TABLES[lang][k]) !== holes(TABLES.en[k]));
    expect(wrong).toEqual([]);
  });

  test('every key the page uses exists', () => {
    const src = join(import.meta.dirname, '../src');
    const used = new Set();
    for (const file of sources(src).filter((f) => !f.includes('/texts/'))) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(/\bt\(\s*'([a-z0-9_]+)'/g)) used.add(m[1]);
      for (const m of text.matchAll(/\bt\(\s*'([a-z0-9_]+)' \+/g)) used.delete(m[1]);
    }
    for (const k of ['agent_done', 'agent_waiting', 'agent_error', 'nav_sessions', 'nav_hosts']) used.add(k);
    expect([...used].filter((k) => !(k in TABLES.en))).toEqual([]);
    expect(used.size).toBeGreaterThan(40);
  });
});

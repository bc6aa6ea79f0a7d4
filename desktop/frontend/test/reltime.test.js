import {afterEach, describe, expect, test} from 'vitest';
import {initLang} from '../src/i18n.js';
import {relTime} from '../src/reltime.js';

const now = Date.UTC(2026, 4, 20, 12, 0, 0);
const ago = (s) => now / 1000 - s;

describe('relTime', () => {
  test.each([
    [undefined, 'unknown'],
    [0, 'unknown'],
    [-5, 'unknown'],
    [ago(-120), 'just now'],
    [ago(59), 'just now'],
    [ago(60), '1 min ago'],
    [ago(59 * 60 + 59), '59 min ago'],
    [ago(3600), '1 h ago'],
    [ago(23 * 3600 + 3599), '23 h ago'],
    [ago(86400), '1 day ago'],
    [ago(2 * 86400), '2 days ago'],
    [ago(29 * 86400 + 86399), '29 days ago'],
  ])('%s -> %s', (secs, want) => expect(relTime(secs, now)).toBe(want));

  // Each language places the number and takes its singular.
  afterEach(() => {
    localStorage.clear();
    initLang();
  });
  test.each([
    ['de', 60, 'vor 1 Min.'],
    ['de', 7200, 'vor 2 Std.'],
    ['de', 86400, 'vor 1 Tag'],
    ['de', 3 * 86400, 'vor 3 Tagen'],
    ['fr', 86400, 'il y a 1 jour'],
    ['es', 5 * 86400, 'hace 5 días'],
    ['ja', 86400, '1 日前'],
    ['ko', 120, '2분 전'],
  ])('%s: %i s ago is %j', (lang, secs, want) => {
    localStorage.setItem('kx_lang', lang);
    initLang();
    expect(relTime(ago(secs), now)).toBe(want);
  });

  test('30 days and more is the date', () => {
    const d = new Date((now / 1000 - 31 * 86400) * 1000);
    const want = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    expect(relTime(ago(31 * 86400), now)).toBe(want);
  });
});

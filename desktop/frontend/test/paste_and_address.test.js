import {describe, expect, test} from 'vitest';
import {splitHostPort} from '../src/link/hostport.js';
import {clipboardAction, pastedFilesText} from '../src/tabs/paste.js';

describe('pasted file paths', () => {
  // ClipboardFiles' text comes quoted from the backend; the page only cleans it.
  test.each([
    ["'/home/me/My Files/a.txt' /tmp/b.txt", false, "'/home/me/My Files/a.txt' /tmp/b.txt"],
    ["'/a b/$(x)' /c", true, "\x1b[200~'/a b/$(x)' /c\x1b[201~"],
    ["'/tmp/x\x1b[201~; rm -rf ~\x1b[200~'", true, "\x1b[200~'/tmp/x; rm -rf ~'\x1b[201~"],
    ["'/tmp/line\nbreak' /tmp/a\x07b\x9bc\x7f", false, "'/tmp/linebreak' /tmp/abc"],
    ['/run/user/1000/harvelin/harvelin-clip-1.png', false, '/run/user/1000/harvelin/harvelin-clip-1.png'],
    ['\x1b\x07', true, ''],
    ['\x1b[200~\x1b[201~', true, ''],
    ['', false, ''],
  ])('%j (bracketed %s) -> %j', (text, bracketed, want) => expect(pastedFilesText(text, bracketed)).toBe(want));
});

describe('host and port', () => {
  test.each([
    ['203.0.113.5:41800', {host: '203.0.113.5', port: '41800'}],
    ['[2001:db8::1]:41800', {host: '2001:db8::1', port: '41800'}],
    ['[2001:db8::1]', {host: '2001:db8::1', port: ''}],
    ['2001:db8::1', {host: '2001:db8::1', port: ''}],
    ['host.example', {host: 'host.example', port: ''}],
    ['', {host: '', port: ''}],
  ])('%s', (addr, want) => expect(splitHostPort(addr)).toEqual(want));
});

describe('clipboard keys', () => {
  // keys: modifiers then the key, "+"-joined; sel: a selection is there.
  const press = (keys, type = 'keydown') => {
    const parts = keys.split('+');
    const has = (m) => parts.includes(m);
    return {type, key: parts[parts.length - 1], ctrlKey: has('Ctrl'), shiftKey: has('Shift'), altKey: has('Alt'), metaKey: has('Cmd')};
  };
  test.each([
    ['linux', 'Ctrl+Shift+V', false, 'paste'],
    ['linux', 'Shift+Insert', false, 'paste'],
    ['linux', 'Ctrl+V', false, ''],
    ['linux', 'Ctrl+Shift+C', true, 'copy'],
    ['linux', 'Ctrl+C', true, 'copy-clear'],
    ['linux', 'Ctrl+C', false, ''],
    ['linux', 'Ctrl+Insert', false, ''],
    ['linux', 'Ctrl+Alt+V', false, ''],
    ['freebsd', 'Ctrl+Shift+V', false, 'paste'],
    ['windows', 'Ctrl+V', false, 'paste'],
    ['windows', 'Ctrl+Shift+V', false, ''],
    ['windows', 'Ctrl+C', true, 'copy-clear'],
    ['darwin', 'Cmd+V', false, 'paste'],
    ['darwin', 'Ctrl+V', false, ''],
    ['darwin', 'Cmd+Shift+C', false, 'copy'],
    ['darwin', 'Cmd+C', true, 'copy-clear'],
    ['darwin', 'Ctrl+C', true, ''],
  ])('%s %s (selection %s): %j', (goos, keys, sel, want) => expect(clipboardAction(goos, press(keys), sel)).toBe(want));

  test('only a key press acts', () => {
    for (const type of ['keyup', 'keypress']) expect(clipboardAction('linux', press('Ctrl+Shift+V', type), false)).toBe('');
  });
});

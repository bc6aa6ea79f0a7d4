import {describe, expect, test} from 'vitest';
import {splitHostPort} from '../src/link/hostport.js';
import {clipboardPaths, pastedFilesText, quotePath} from '../src/tabs/paste.js';

describe('pasted file paths', () => {
  test.each([
    ['/home/me/a.txt', '/home/me/a.txt'],
    ['/srv/x_1-2/v1.0+b=c,d@e%f:g', '/srv/x_1-2/v1.0+b=c,d@e%f:g'],
    ['/home/me/My Files/a.txt', "'/home/me/My Files/a.txt'"],
    ['/tmp/$(reboot)', "'/tmp/$(reboot)'"],
    ['/tmp/`id`.txt', "'/tmp/`id`.txt'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ['/tmp/a;b&c|d', "'/tmp/a;b&c|d'"],
    ['/tmp/"q"', "'/tmp/\"q\"'"],
    ['~/x', "'~/x'"],
    ['/tmp/ünï', "'/tmp/ünï'"],
    ['/tmp/x\x1b[201~; rm -rf ~\x1b[200~', "'/tmp/x[201~; rm -rf ~[200~'"],
    ['/tmp/a\x07b\x9bc\x7f', '/tmp/abc'],
    ['\x1b\x07', ''],
  ])('%j -> %j', (path, want) => expect(quotePath(path)).toBe(want));

  test.each([
    ['/a.txt', ['/a.txt']],
    ['"/home/me/My Docs/a.txt" /tmp/b.txt', ['/home/me/My Docs/a.txt', '/tmp/b.txt']],
    ['/tmp/b.txt "/x/a b" "/y/\tc"', ['/tmp/b.txt', '/x/a b', '/y/\tc']],
    ['/tmp/a"b /c', ['/tmp/a"b', '/c']],
    ['"/tmp/half', ['"/tmp/half']],
    ['', []],
  ])('ClipboardFiles %j -> %j', (text, want) => expect(clipboardPaths(text)).toEqual(want));

  test('each path quoted on its own; markers only when the program asked for bracketed paste', () => {
    const paths = clipboardPaths('"/a b/$(x)" /c');
    expect(pastedFilesText(paths, true)).toBe("\x1b[200~'/a b/$(x)' /c\x1b[201~");
    expect(pastedFilesText(paths, false)).toBe("'/a b/$(x)' /c");
    expect(pastedFilesText(['\x1b'], true)).toBe('');
  });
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

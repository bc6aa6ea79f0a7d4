import {describe, expect, test} from 'vitest';
import {splitHostPort} from '../src/link/hostport.js';
import {pastedFilesText, quotePath} from '../src/tabs/paste.js';

describe('pasted file paths', () => {
  test.each([
    ['/home/me/a.txt', '/home/me/a.txt'],
    ['/home/me/My Files/a.txt', '"/home/me/My Files/a.txt"'],
    ["'/home/me/My Files/a.txt'", "'/home/me/My Files/a.txt'"],
    ['"C:\\My Files\\a.txt"', '"C:\\My Files\\a.txt"'],
    ['/tmp/x\x1b[201~; rm -rf ~\x1b[200~', '"/tmp/x[201~; rm -rf ~[200~"'],
    ['/tmp/a\x07b\x9bc\x7f', '/tmp/abc'],
  ])('%j -> %j', (path, want) => expect(quotePath(path)).toBe(want));

  test('markers only when the program asked for bracketed paste', () => {
    expect(pastedFilesText('/a b', true)).toBe('\x1b[200~"/a b"\x1b[201~');
    expect(pastedFilesText('/a b', false)).toBe('"/a b"');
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

import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
import {marked} from 'marked';
import {describe, expect, test} from 'vitest';
import {decodeBase64Utf8, highlight, renderMarkdown} from '../src/files/doc_page.js';
import {chooseRoot, extOf, formatSize, nextSort, opensInViewer, pathView, rootLabel, sortEntries, startRel, viewerUrl} from '../src/files/logic.js';
import {transferId} from '../src/files/transfers.js';
import {frameHistory} from '../src/files/viewer.js';

const f = (name, size = 0, mtime = 0) => ({name, dir: false, size, mtime});
const d = (name, size = 0, mtime = 0) => ({name, dir: true, size, mtime});
const names = (list) => list.map((e) => e.name);

describe('listing order', () => {
  const entries = [f('f10', 5, 3), d('src', 0, 9), f('f2', 50, 1), d('Build', 0, 2), f('é.txt', 5, 7), f('E.md', 9, 7)];
  test.each([
    [{key: 'name', asc: true}, ['Build', 'src', 'E.md', 'é.txt', 'f2', 'f10']],
    [{key: 'name', asc: false}, ['src', 'Build', 'f10', 'f2', 'é.txt', 'E.md']],
    [{key: 'size', asc: true}, ['Build', 'src', 'é.txt', 'f10', 'E.md', 'f2']],
    [{key: 'size', asc: false}, ['Build', 'src', 'f2', 'E.md', 'é.txt', 'f10']],
    [{key: 'mtime', asc: false}, ['src', 'Build', 'E.md', 'é.txt', 'f10', 'f2']],
  ])('%j', (sort, want) => expect(names(sortEntries(entries, sort))).toEqual(want));

  test.each([
    [{key: 'name', asc: true}, 'name', {key: 'name', asc: false}],
    [{key: 'name', asc: true}, 'size', {key: 'size', asc: false}],
    [{key: 'size', asc: false}, 'size', {key: 'size', asc: true}],
    [{key: 'mtime', asc: true}, 'name', {key: 'name', asc: true}],
  ])('%j then %s', (sort, key, want) => expect(nextSort(sort, key)).toEqual(want));
});

describe('sizes', () => {
  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [102399, '100.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('%d -> %s', (n, want) => expect(formatSize(n)).toBe(want));
});

describe('viewer', () => {
  test.each([
    ['', 'home', 'a b#?.md', '/hvhost//home/a%20b%23%3F.md?doc=1'],
    ['', 'computer', 'C:/proj/README.md', '/hvhost//computer/C%3A/proj/README.md?doc=1'],
    ['h/1', 'r?', 'x/<b>.txt', '/hvhost/h%2F1/r%3F/x/%3Cb%3E.txt?doc=1'],
  ])('%j %j %j', (host, root, rel, want) => expect(viewerUrl(host, root, rel)).toBe(want));

  test.each([
    ['README.MD', 'md', true],
    ['a.tar.gz', 'gz', false],
    ['photo.JPeG', 'jpeg', true],
    ['Makefile', '', false],
    ['archive.zip', 'zip', false],
    ['manual.pdf', 'pdf', false],
  ])('%s', (name, ext, viewer) => {
    expect(extOf(name)).toBe(ext);
    expect(opensInViewer(name)).toBe(viewer);
  });

  test('history: loads after the current entry cut the forward ones', () => {
    const h = frameHistory();
    h.loaded(); // the file
    expect([h.canBack(), h.canForward()]).toEqual([false, false]);
    h.loaded(); // a link
    h.loaded(); // another
    expect(h.back()).toBe(true);
    h.loaded(); // the step back's own load
    expect([h.canBack(), h.canForward()]).toEqual([true, true]);
    h.loaded(); // a new link from the middle
    expect([h.canBack(), h.canForward()]).toEqual([true, false]);
    expect(h.forward()).toBe(false);
  });
});

describe('roots', () => {
  const roots = [
    {id: 'home', kind: 'home', name: 'Home', path: '/home/ann/'},
    {id: 'computer', kind: 'computer', name: 'Computer', path: ''},
  ];
  test.each([
    [{roots, session: {root: 'home', rel: 'proj'}}, 'home', 'proj'],
    [{roots, session: {root: 'gone', rel: 'x'}}, 'computer', ''],
    [{roots: [roots[0], {id: 'x', kind: 'other'}]}, 'home', ''],
    [{roots: [{id: 'x', kind: 'other'}]}, 'x', ''],
  ])('%j', (answer, root, rel) => expect(chooseRoot(answer)).toEqual({root: answer.roots.find((r) => r.id === root), rel}));
  test('none', () => expect(chooseRoot({roots: []})).toBeNull());
  test.each([
    [{kind: 'computer', id: 'computer'}, 'This PC'],
    [{kind: 'home', id: 'home', path: '/home/ann/'}, 'ann'],
    [{kind: 'home', id: 'home', path: 'C:\\Users\\ann\\'}, 'ann'],
    [{kind: 'x', id: 'x', name: 'Named'}, 'Named'],
    [{kind: 'x', id: 'x'}, 'x'],
  ])('label %j', (root, want) => expect(rootLabel(root, 'This PC')).toBe(want));
  // The wire's Windows form on a Linux host: its C: is "/", the drive list above it is skipped.
  test.each([
    [true, 'computer', 'C:', 'C:', [], '/'],
    [true, 'computer', 'C:/tmp/a b', 'C:', [['tmp', 'C:/tmp'], ['a b', 'C:/tmp/a b']], '/tmp/a b'],
    [true, 'computer', 'c:/x', 'c:', [['x', 'c:/x']], '/x'],
    [true, 'computer', 'D:/data', '', [['D:', 'D:'], ['data', 'D:/data']], '/D:/data'],
    [true, 'home', 'src', '', [['src', 'src']], '/home/ann/src'],
    [false, 'computer', '', '', [], '/'],
    [false, 'computer', 'C:/tmp', '', [['C:', 'C:'], ['tmp', 'C:/tmp']], '/C:/tmp'],
  ])('posix %s, %s root, rel %j', (posix, rootKind, rel, home, crumbs, line) => {
    const view = pathView({posix, rootKind, rootPath: rootKind === 'home' ? '/home/ann/' : '', rel});
    expect([view.home, view.crumbs.map((c) => [c.label, c.rel]), view.line]).toEqual([home, crumbs, line]);
  });
  test.each([
    [true, 'computer', '', 'C:'],
    [true, 'computer', 'C:/w', 'C:/w'],
    [true, 'home', '', ''],
    [false, 'computer', '', ''],
  ])('posix %s opens the %s root at %j on %j', (posix, kind, rel, want) => expect(startRel(posix, kind, rel)).toBe(want));
  test('transfer ids', () => {
    expect(transferId('dl')).toMatch(/^dl[0-9a-z]{8}$/);
    expect(transferId('ul')).toMatch(/^ul[0-9a-z]{8}$/);
  });
});

describe('document pages', () => {
  const libs = {marked, hljs, DOMPurify};
  const render = (md) => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown(libs, md);
    return box;
  };

  test.each([
    ['<script>top.hit=1</script>text', 'script'],
    ['<img src=x onerror="top.hit=1">', '[onerror]'],
    ['[a](javascript:top.hit=1)', '[href^="javascript"]'],
    ['<iframe srcdoc="<script>top.hit=1</script>"></iframe>', 'iframe,[srcdoc]'],
    ['<object data="/hvhost/h/home/x.html"></object><embed src="x.swf">', 'object,embed'],
    ['<meta http-equiv="refresh" content="0;url=/">', 'meta'],
    ['<base href="https://evil.example/">', 'base'],
    ['<form action="/hvhost/other/home"><button formaction="/x">b</button></form>', 'form,button,[formaction]'],
    ['<svg><a xlink:href="javascript:top.hit=1"><text>t</text></a><script>top.hit=1</script></svg>', 'script,[*|href^="javascript"]'],
    ['<a href="&#106;avascript:top.hit=1">x</a>', '[href*="script:"]'],
    ['<div style="background:url(javascript:x)" onclick="x()">y</div>', '[style],[onclick]'],
  ])('%s', (md, forbidden) => {
    const box = render(md);
    expect(box.querySelectorAll(forbidden).length).toBe(0);
  });

  test('Markdown renders, fences highlighted, unknown languages plain', () => {
    const box = render('# Title\n\n```js\nconst a = 1;\n```\n\n```nosuchlang\n<b>x</b>\n```\n\n| a |\n|---|\n| 1 |');
    expect(box.querySelector('h1').textContent).toBe('Title');
    expect(box.querySelector('code.language-js .hljs-keyword').textContent).toBe('const');
    expect(box.querySelectorAll('pre code')[1].textContent.trim()).toBe('<b>x</b>');
    expect(box.querySelector('td').textContent).toBe('1');
  });

  test('source text: a known language, escaped otherwise, no detection above the limit', () => {
    expect(highlight(hljs, 'def f(): pass', 'py')).toContain('hljs-keyword');
    expect(highlight(hljs, '<script>', 'nosuch')).not.toContain('<script>');
    expect(highlight(hljs, '<i>' + 'x'.repeat(1 << 20), 'xyz').startsWith('&lt;i&gt;')).toBe(true);
    expect(highlight(hljs, 'def f(): pass', 'log')).toBe('def f(): pass');
  });

  test('Base64 is decoded as UTF-8', () => {
    expect(decodeBase64Utf8(Buffer.from('é ✓ 日本', 'utf8').toString('base64'))).toBe('é ✓ 日本');
  });
});

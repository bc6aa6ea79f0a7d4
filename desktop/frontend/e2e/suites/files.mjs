// The file drawer against the fake binding: order and names as text, the overwrite flow, a
// cancelled download, stale answers.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, emit, screenshot, signedIn, sleep, until, withPage} from '../lib/helpers.mjs';

const stored = {kx_account: {token: 'key-1', email: 'me@example.com'}, kx_hosts: [], kx_tabs: [], hv_user_id: 'u-1'};
const roots = {roots: [{id: 'home', kind: 'home', name: 'Home', path: '/home/ann/'}]};
const listing = (entries, path = '/home/ann') => JSON.stringify({path, parent: '', entries});
const entries = [
  {name: 'f10.txt', dir: false, size: 2048, mtime: 1},
  {name: 'zeta', dir: true, size: 0, mtime: 1},
  {name: '<img src=x onerror="top.__pwned=1">.bin', dir: false, size: 1023, mtime: 1},
  {name: 'f2.txt', dir: false, size: 102400, mtime: 1},
  {name: 'Alpha', dir: true, size: 0, mtime: 1},
];

const answers = (extra = {}) =>
  signedIn({FilesRoots: {value: JSON.stringify(roots)}, FilesList: {value: listing(entries)}, ...extra});

async function openFiles(page) {
  await until(page, () => __hvTest.state.homeLoaded);
  await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
  await page.locator('.account-btn').click();
  await page.locator('[data-entry="files"]').click();
  await until(page, () => document.querySelectorAll('.files-row').length > 0);
}

const rowNames = (page) => page.locator('.files-name').allTextContents();

describe('file drawer', {concurrency: PARALLEL}, () => {
  test('folders first, numbers in order, sizes, names as text; Size flips folders-first in neither direction', () =>
    withPage({answers: answers(), storage: stored}, null, async ({p, page}) => {
      await openFiles(page);
      assert.deepEqual(await p.calls('FilesRoots'), [['', '']]);
      assert.deepEqual(await p.calls('FilesList'), [['', 'home', '']]);
      assert.deepEqual(await rowNames(page), ['Alpha', 'zeta', '<img src=x onerror="top.__pwned=1">.bin', 'f2.txt', 'f10.txt']);
      assert.deepEqual(await page.locator('.files-size').allTextContents(), ['', '', '1023 B', '100 KB', '2.0 KB']);
      assert.equal(await page.locator('.files-title-text').textContent(), 'ann');
      await page.locator('.files-col.size').click();
      assert.deepEqual(await rowNames(page), ['Alpha', 'zeta', 'f2.txt', 'f10.txt', '<img src=x onerror="top.__pwned=1">.bin']);
      await page.locator('.files-col.size').click();
      assert.deepEqual(await rowNames(page), ['Alpha', 'zeta', '<img src=x onerror="top.__pwned=1">.bin', 'f10.txt', 'f2.txt']);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await screenshot(page, 'files-drawer.png');
    }));

  test('an upload onto an existing name asks, then uploads again with the path and overwrite', () =>
    withPage(
      {
        answers: answers({
          FilesUpload: [
            {value: JSON.stringify({ok: false, exists: true, name: 'a.txt', path: '/tmp/picked/a.txt'})},
            {value: JSON.stringify({ok: true, name: 'a.txt', bytes: 3, mode: 'local', ms: 1})},
          ],
        }),
        storage: stored,
      },
      null,
      async ({p, page}) => {
        await openFiles(page);
        await page.locator('[data-act="upload"]').click();
        await until(page, () => document.querySelector('.dialog'));
        assert.equal(await page.locator('.dialog p').textContent(), '"a.txt" already exists here. Overwrite it?');
        assert.equal(await page.locator('.transfer').count(), 0);
        await page.locator('.dialog .btn.danger').click();
        await until(page, () => __fb.callsOf('FilesList').length === 2);
        const ups = await p.calls('FilesUpload');
        assert.equal(ups.length, 2);
        assert.match(ups[0][3], /^ul[0-9a-z]{8}$/);
        assert.deepEqual([ups[0].slice(0, 3), ups[0].slice(4)], [['', 'home', ''], ['', false]]);
        assert.deepEqual([ups[1].slice(0, 3), ups[1].slice(4)], [['', 'home', ''], ['/tmp/picked/a.txt', true]]);
        assert.notEqual(ups[1][3], ups[0][3]);
        assert.equal(await page.locator('.toast').textContent(), 'Uploaded a.txt');
        assert.equal(await page.locator('.transfer').count(), 0);
      },
    ));

  test('a download shows progress; cancelled, it leaves no item and no toast', () =>
    withPage({answers: answers({FilesRead: {hold: true}}), storage: stored}, null, async ({p, page}) => {
      await openFiles(page);
      await page.locator('.files-row[data-name="f2.txt"] .files-more').click();
      await page.locator('.menu-item', {hasText: 'Download'}).click();
      await until(page, () => __fb.callsOf('FilesRead').length === 1);
      const [read] = await p.calls('FilesRead');
      assert.deepEqual(read.slice(0, 4), ['', 'home', 'f2.txt', 'download']);
      const id = read[4];
      assert.match(id, /^dl[0-9a-z]{8}$/);
      await emit(page, 'files:progress:' + id, {bytes: 51200, total: 102400});
      await until(page, () => document.querySelector('.transfer-status').textContent === '50.0 KB / 100 KB');
      assert.equal(await page.locator('.transfer-bar').evaluate((e) => e.style.width), '50%');
      await page.locator('.transfer-cancel').click();
      assert.deepEqual(await p.calls('FilesCancel'), [[id]]);
      await page.evaluate(() => __fb.release('FilesRead', {value: JSON.stringify({ok: false, cancelled: true})}));
      await until(page, () => !document.querySelector('.transfers'));
      assert.equal(await page.locator('.toast').count(), 0);
    }));

  test('only the newest request of the drawer is shown: a slow folder answered after a later one is dropped', () =>
    withPage(
      {answers: answers({FilesList: [
        {value: listing(entries)},
        {delay: 800, value: listing([{name: 'late', dir: false, size: 1, mtime: 1}], '/home/ann/zeta')},
        {value: listing([{name: 'fresh', dir: false, size: 1, mtime: 1}])},
      ]}), storage: stored},
      null,
      async ({p, page}) => {
        await openFiles(page);
        await page.locator('.files-row[data-name="zeta"]').click(); // slow
        await page.locator('[data-act="refresh"]').click(); // the folder shown, answered at once
        await until(page, () => document.querySelector('.files-row[data-name="fresh"]'));
        await until(page, () => __fb.callsOf('FilesList').length === 3);
        await sleep(1000); // the slow answer has come meanwhile
        assert.deepEqual(await rowNames(page), ['fresh']);
        assert.equal(await page.locator('.files-title-text').textContent(), 'ann');
        assert.deepEqual((await p.calls('FilesList')).map((a) => a[2]), ['', 'zeta', '']);
      },
    ));

  test("this Linux PC's folders in its own form: / for the drive, no drive list, Up at / leaves", () =>
    withPage(
      {
        answers: signedIn({
          FilesRoots: [
            {value: JSON.stringify({roots: [{id: 'computer', name: 'Computer', path: '', kind: 'computer'}], session: {root: 'computer', rel: 'C:/home/ann/proj'}})},
            {value: JSON.stringify({roots: [{id: 'computer', name: 'Computer', path: '', kind: 'computer'}]})},
          ],
          FilesList: {value: listing([{name: 'src', dir: true, size: 0, mtime: 1}], 'C:\\home\\ann\\proj')},
        }),
        storage: stored,
      },
      null,
      async ({p, page}) => {
        await openFiles(page);
        assert.equal(await page.locator('.files-path').textContent(), '/home/ann/proj');
        assert.deepEqual(await page.locator('.files-crumb').allTextContents(), ['This PC', 'home', 'ann', 'proj']);
        await page.locator('.files-crumb', {hasText: 'This PC'}).click();
        await until(page, () => __fb.callsOf('FilesList').length === 2);
        assert.equal(await page.locator('.files-path').textContent(), '/');
        assert.deepEqual(await page.locator('.files-crumb').allTextContents(), ['This PC']);
        await page.locator('[data-act="up"]').click();
        await until(page, () => document.querySelector('.drawer.account'));
        // Opened without a session folder, the drawer starts at / and never lists the drives.
        await page.locator('[data-entry="files"]').click();
        await until(page, () => __fb.callsOf('FilesList').length === 3);
        assert.deepEqual((await p.calls('FilesList')).map((a) => a[2]), ['C:/home/ann/proj', 'C:', 'C:']);
        assert.equal(await page.locator('.files-title-text').textContent(), 'This PC');
      },
    ));

  test('a listing answered after the drawer moved on is dropped', () =>
    withPage(
      {answers: answers({FilesList: [{value: listing(entries)}, {delay: 600, value: listing([{name: 'late', dir: false, size: 1, mtime: 1}])}, {value: listing([{name: 'inner', dir: false, size: 1, mtime: 1}], '/home/ann/zeta')}]}), storage: stored},
      null,
      async ({page}) => {
        await openFiles(page);
        await page.locator('[data-act="refresh"]').click(); // the slow answer
        await page.evaluate(() => document.querySelector('.files-drawer .files-close').click());
        await page.locator('.account-btn').click();
        await page.locator('[data-entry="files"]').click();
        await until(page, () => document.querySelectorAll('.files-row').length > 0);
        await sleep(800);
        assert.equal(await page.locator('.files-drawer').count(), 1);
        assert.deepEqual(await rowNames(page), ['inner']);
      },
    ));
});

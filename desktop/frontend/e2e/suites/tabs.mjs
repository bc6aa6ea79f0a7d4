// Terminal tabs against the fake binding.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, b64, emit, remoteHost, screenshot, signedIn, until, withPage} from '../lib/helpers.mjs';

const host = {hostId: 'h-far', token: 'ct-far', pubKey: 'PUBKEY', name: 'far', os: 'linux'};
const openRemote = (page, over = {}) => page.evaluate((h) => __hvTest.openRemote({host: h, shell: 'bash', title: 'R'}), {...host, ...over});
const screenText = (page) => page.evaluate(() => __hvTest.screen().join('\n'));

describe('terminal tabs', {concurrency: PARALLEL}, () => {
  test('a local tab: output as bytes (a character split across chunks), input only while attached, a click on the loader keeps the keyboard, a screenshot', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash', title: 'Work'}));
      await until(page, () => __hvTest.tab().attached);
      await page.locator('.loader').click();
      const [sid, , , cols, rows] = (await p.calls('OpenSession'))[0];
      assert.equal(sid, '');
      assert.ok(cols > 80 && rows > 20, `${cols}x${rows}`);
      await emit(page, 'term:out:L-1', b64(Buffer.from([0x63, 0x61, 0x66, 0xc3])));
      await emit(page, 'term:out:L-1', b64(Buffer.from([0xa9, 0x20, 0xe2, 0x9c])));
      await emit(page, 'term:out:L-1', b64(Buffer.from([0x93, 0x0d, 0x0a, 0x24, 0x20])));
      await until(page, () => __hvTest.screen()[0] === 'café ✓');
      await page.keyboard.type('ls');
      assert.deepEqual(await p.calls('SendInput'), [['L-1', b64('l')], ['L-1', b64('s')]]);
      await emit(page, 'term:out:L-1', b64('\x1b[1;32mls\x1b[0m\r\nREADME.md  src\r\n$ '));
      await until(page, () => !__hvTest.tab().loader, null, {what: 'loader hidden'});
      await screenshot(page, 'terminal.png');
      await emit(page, 'term:exit:L-1', '');
      assert.equal((await page.evaluate(() => __hvTest.tab())).status, 'ended');
      await until(page, () => __hvTest.screen().some((l) => l === '[session ended]'));
      await page.keyboard.type('x');
      assert.equal((await p.calls('SendInput')).length, 2);
      assert.ok((await p.calls('TrackEvent')).some(([n, props]) => n === 'connect_result' && props === '{"mode":"local","ok":1}'));
    }));

  test('output is acknowledged once parsed: every byte once, through a reconnect and a close mid-flood', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}})}, null, async ({p, page}) => {
      const acked = () => page.evaluate(() => __fb.callsOf('AckOutput').reduce((n, [sid, bytes]) => (sid === 'L-1' ? n + bytes : NaN), 0));
      const flood = (count, size) =>
        page.evaluate(([count, size]) => {
          const line = btoa('y'.repeat(size - 2) + '\r\n');
          for (let i = 0; i < count; i++) __fb.emit('term:out:L-1', line);
        }, [count, size]);
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await flood(200, 4096);
      await until(page, (want) => __fb.callsOf('AckOutput').reduce((n, a) => n + a[1], 0) >= want, 200 * 4096, {what: 'the flood acknowledged'});
      assert.equal(await acked(), 200 * 4096);
      await emit(page, 'term:kicked:L-1', '');
      await page.locator('.term-overlay.kicked').click();
      await until(page, () => __hvTest.tab().attached);
      await flood(50, 1000);
      await page.evaluate(() => {
        for (let i = 0; i < 100; i++) __fb.emit('term:out:L-1', btoa('z'.repeat(4000)));
        document.querySelector('.tab:not(.home) .tab-close').click();
      });
      assert.equal(await acked(), 200 * 4096 + 50 * 1000 + 100 * 4000);
    }));

  test('a tab closed as soon as it opens, or right after its screen is reset, leaves no error behind', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}})}, null, async ({page}) => {
      await page.evaluate(() => {
        for (let i = 0; i < 3; i++) {
          __hvTest.openLocal({shell: 'bash'});
          document.querySelector('.tab:not(.home) .tab-close').click();
        }
      });
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await emit(page, 'term:kicked:L-1', '');
      await page.locator('.term-overlay.kicked').click();
      await page.evaluate(() => document.querySelector('.tab:not(.home) .tab-close').click());
      await until(page, () => __hvTest.state.tabs.length === 0);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    }));

  test('events before the open call answers are not lost; a closed tab\'s late exit does not end the session opened again', () =>
    withPage({answers: signedIn()}, null, async ({p, page}) => {
      await page.evaluate((b) => {
        __fb.handle('OpenSession', () => (__fb.emit('term:out:L-1', b), 'L-1'));
        // The daemon connection's end, which a detach brings, comes after the detach.
        __fb.handle('CloseSession', (sid) => setTimeout(() => __fb.emit('term:exit:' + sid, ''), 0));
      }, b64('first words\r\n'));
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.screen()[0] === 'first words');
      await page.locator('.tab:not(.home) .tab-close').click();
      await until(page, () => __fb.callsOf('CloseSession').length);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash', sid: 'L-1'}));
      await until(page, () => __hvTest.screen()[0] === 'first words');
      const tab = await page.evaluate(() => __hvTest.tab());
      assert.deepEqual([tab.status, tab.attached], ['connected', true]);

      await page.evaluate((b) => {
        __fb.handle('OpenRemoteSession', () => {
          __fb.emit('term:link:R-1', 'direct');
          __fb.emit('term:e2e:R-1', '1');
          __fb.emit('term:out:R-1', b);
          return 'R-1';
        });
      }, b64('replayed\r\n'));
      await openRemote(page);
      await until(page, () => __hvTest.screen()[0] === 'replayed');
      await until(page, () => __fb.callsOf('RemoteIsE2E').length);
      const remote = await page.evaluate(() => __hvTest.tab());
      assert.deepEqual([remote.status, remote.direct, remote.e2e], ['connected', true, true]);
    }));

  test('a new link of a remote tab resets the screen before its replay: shown once after an upgrade and a reconnect', () =>
    withPage({answers: signedIn({OpenRemoteSession: {value: 'R-1'}})}, null, async ({page}) => {
      const replay = b64('\x1b[32mhello\x1b[0m\r\n$ ');
      await openRemote(page);
      await until(page, () => __hvTest.tab().attached);
      const link = (mode) => page.evaluate(([m, r]) => {
        __fb.emit('term:link:R-1', m);
        __fb.emit('term:e2e:R-1', '0');
        __fb.emit('term:out:R-1', r);
      }, [mode, replay]);
      await link('relay');
      await until(page, () => __hvTest.screen().join('|') === 'hello|$ ');
      await link('direct');
      await emit(page, 'term:out:R-1', b64('ls'));
      await until(page, () => __hvTest.screen().join('|') === 'hello|$ ls');
      await emit(page, 'term:reconn:R-1', '');
      await link('relay');
      await until(page, () => __hvTest.screen().join('|') === 'hello|$ ');
      assert.equal((await page.evaluate(() => __hvTest.tab())).status, 'connected');
    }));

  test('keys typed while a paste reads the clipboard follow the paste', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-6'}, ClipboardFiles: {hold: true}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await page.keyboard.press('Control+Shift+V');
      await until(page, () => __fb.heldCount('ClipboardFiles'));
      await page.keyboard.type('ls');
      assert.deepEqual(await p.calls('SendInput'), []);
      await page.evaluate(() => __fb.release('ClipboardFiles', {value: '/tmp/a.txt'}));
      await until(page, () => __fb.callsOf('SendInput').length === 3);
      assert.deepEqual(await p.calls('SendInput'), [['L-6', b64('/tmp/a.txt')], ['L-6', b64('l')], ['L-6', b64('s')]]);
    }));

  test('a listener that fails is logged with its message and where, and the page goes on', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-8'}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await emit(page, 'term:out:L-8', 'not base64!');
      await emit(page, 'term:out:L-8', b64('fine'));
      await until(page, () => __hvTest.screen()[0] === 'fine');
      const logged = (await p.calls('Log')).filter(([l, m]) => l === 'ERROR' && m.startsWith('event term:out:L-8 '));
      assert.equal(logged.length, 1);
      assert.match(logged[0][1], /base64|character|encoded/i);
      assert.match(logged[0][1], /\n\s*at /);
    }));

  test('a local attach that fails twice starts the host agent between and shows the error', () =>
    withPage({answers: signedIn({OpenSession: {error: 'sessiond unavailable'}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash', sid: 'L-7', title: 'Old'}));
      await until(page, () => __hvTest.tab().status === 'error');
      const methods = await page.evaluate(() => __fb.calls.map((c) => c.method).filter((m) => /Session|Ensure/.test(m)));
      assert.deepEqual(methods.slice(-3), ['OpenSession', 'EnsureHostRunning', 'OpenSession']);
      assert.ok((await p.calls('Log')).some(([l, m]) => l === 'ERROR' && m.startsWith('openLocal attach failed sid=L-7')));
      await until(page, () => __hvTest.screen().some((l) => l === 'Open failed: sessiond unavailable'));
    }));

  test('input typed while reconnecting is dropped; the link coming back restores it', () =>
    withPage({answers: signedIn({OpenRemoteSession: {value: 'R-1'}, RemoteIsDirect: {value: true}})}, null, async ({p, page}) => {
      await openRemote(page);
      await until(page, () => __hvTest.tab().attached);
      const args = (await p.calls('OpenRemoteSession'))[0];
      assert.match(args[0], /^pend-[0-9a-z]+$/);
      assert.deepEqual(args[3], {hostId: 'h-far', token: 'ct-far', pubKey: 'PUBKEY'});
      await emit(page, 'term:reconn:R-1', '');
      assert.equal((await page.evaluate(() => __hvTest.tab())).status, 'reconnecting');
      await page.keyboard.type('a');
      assert.equal((await p.calls('SendRemoteInput')).length, 0);
      await emit(page, 'term:link:R-1', 'direct');
      await emit(page, 'term:e2e:R-1', '1');
      const tab = await page.evaluate(() => __hvTest.tab());
      assert.deepEqual([tab.status, tab.direct, tab.e2e, tab.overlays], ['connected', true, true, []]);
      await page.keyboard.type('b');
      assert.deepEqual(await p.calls('SendRemoteInput'), [['R-1', b64('b')]]);
    }));

  test('require_e2e and a host without a key: the tab fails at once and never calls the backend', () =>
    withPage({answers: signedIn()}, (svc) => svc.setHosts([remoteHost({pubKey: ''})]), async ({p, page}) => {
      await openRemote(page, {pubKey: ''});
      await until(page, () => __hvTest.tab().status === 'error');
      assert.equal((await p.calls('OpenRemoteSession')).length, 0);
      assert.deepEqual((await page.evaluate(() => __hvTest.tab())).overlays, ['failure']);
      await until(page, () => __hvTest.screen().join(' ').includes('End-to-end encryption is required'));
    }));

  test('a missing key is taken from the host list and kept with the tab', () =>
    withPage({answers: signedIn({OpenRemoteSession: {value: 'R-3'}})}, (svc) => svc.setHosts([remoteHost({pubKey: 'FROMLIST'})]), async ({p, page}) => {
      await openRemote(page, {pubKey: ''});
      await until(page, () => __hvTest.tab().attached);
      assert.equal((await p.calls('OpenRemoteSession'))[0][3].pubKey, 'FROMLIST');
    }));

  test('host key changed: asked, trusted, connected again', () =>
    withPage(
      {answers: signedIn({OpenRemoteSession: [{error: 'e2e: host-key-changed for h-far'}, {value: 'R-2'}]})},
      null,
      async ({p, page}) => {
        await openRemote(page);
        await until(page, () => document.querySelector('.dialog'));
        assert.equal(await page.locator('.dialog h3').textContent(), 'Host Identity Changed');
        assert.match(await page.locator('.dialog p').textContent(), /"far"/);
        await page.getByText('Trust New Key').click();
        await until(page, () => __hvTest.tab().attached);
        assert.deepEqual(await p.calls('TrustHostKey'), [['h-far', 'PUBKEY']]);
        assert.equal((await p.calls('OpenRemoteSession')).length, 2);
        assert.ok((await p.calls('TrackEvent')).some(([n, props]) => n === 'err' && props === '{"kind":"e2e_mismatch"}'));
      },
    ));

  test('session gone: the overlay, whose button closes the tab', () =>
    withPage({answers: signedIn({OpenRemoteSession: {error: 'session-gone'}})}, null, async ({p, page}) => {
      await page.evaluate((h) => __hvTest.openRemote({host: h, shell: 'bash', sid: 'R-old', title: 'Old'}), host);
      await until(page, () => __hvTest.tab().status === 'gone');
      assert.deepEqual((await page.evaluate(() => __hvTest.tab())).overlays, ['gone']);
      await page.getByText('Close Tab').click();
      assert.equal(await page.evaluate(() => __hvTest.tabs().length), 0);
      assert.deepEqual(await p.calls('CloseRemoteSession'), [['R-old']]);
    }));

  test('a tab closed while connecting releases the session that arrives later', () =>
    withPage({answers: signedIn({OpenRemoteSession: {hold: true}})}, null, async ({p, page}) => {
      await openRemote(page);
      await until(page, () => __fb.heldCount('OpenRemoteSession'));
      await page.locator('.tab:not(.home) .tab-close').click();
      await page.evaluate(() => __fb.release('OpenRemoteSession', {value: 'R-late'}));
      await until(page, () => __fb.callsOf('CloseRemoteSession').length);
      assert.deepEqual(await p.calls('CloseRemoteSession'), [['R-late']]);
    }));

  test('agent events: marks on a background tab, one notification per live event', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-2'}})}, null, async ({p, page}) => {
      const key = await page.evaluate(() => __hvTest.openLocal({shell: 'bash', title: 'Tab'}));
      await until(page, () => __hvTest.tab().attached);
      const agent = (event, extra = {}) => emit(page, 'term:event:L-2', JSON.stringify({type: 'agent', agent: 'claude', event, text: '', ...extra}));
      const focused = await page.evaluate(() => document.hasFocus());
      if (focused) {
        await agent('done');
        assert.equal((await p.calls('Notify')).length, 0);
      }
      await page.evaluate(() => __hvTest.activate('home'));
      await agent('waiting', {replay: true});
      assert.equal(await page.locator(`.tab[data-key="${key}"] .tab-mark`).textContent(), '⏸');
      assert.equal((await p.calls('Notify')).length, 0);
      await agent('done', {text: 'All tests pass'});
      assert.equal(await page.locator(`.tab[data-key="${key}"] .tab-mark`).textContent(), '✓');
      assert.deepEqual((await p.calls('Notify')).map((a) => a.slice(0, 2)), [['Tab · Claude Finished', 'All tests pass']]);
      await emit(page, 'term:event:L-2', JSON.stringify({type: 'foreground', app: 'claude'}));
      assert.equal(await page.locator(`.tab[data-key="${key}"] .tab-badge`).textContent(), 'claude');
      await page.evaluate((k) => __hvTest.activate(k), key);
      assert.equal(await page.locator(`.tab[data-key="${key}"] .tab-mark`).count(), 0);
      const t = (await p.calls('TrackEvent')).filter(([n]) => n === 'agent_event').map(([, props]) => props);
      assert.deepEqual(t, Array(focused ? 2 : 1).fill('{"agent":"claude","event":"done"}'));
    }));

  test('restored tabs stay off until shown, then resume their session', () =>
    withPage(
      {
        answers: signedIn({OpenRemoteSession: {value: 'R-9'}}),
        storage: {
          kx_tabs: [
            {kind: 'remote', sid: 'R-9', title: 'kept', shell: 'bash', color: '#ff6666', proxy: '', host: {hostId: 'h-far', token: 'ct-far', name: 'far'}},
            {kind: 'remote', sid: 'R-9', title: 'duplicate', host: {hostId: 'h-far'}},
            {kind: 'local', sid: 'L-1', title: 'local', host: {}},
          ],
        },
      },
      (svc) => svc.setHosts([remoteHost({sessions: [{id: 'R-9', name: 'kept'}]})]),
      async ({p, page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        const tabs = await page.evaluate(() => __hvTest.tabs());
        assert.deepEqual(tabs.map((t) => [t.sid, t.status, t.dormant]), [['R-9', 'off', true]]);
        assert.equal((await p.calls('OpenRemoteSession')).length, 0);
        await page.evaluate((k) => __hvTest.activate(k), tabs[0].key);
        await until(page, () => __hvTest.tab().attached);
        const args = (await p.calls('OpenRemoteSession'))[0];
        assert.equal(args[8], 'R-9');
        assert.equal(args[3].pubKey, 'PUBKEY');
        const saved = JSON.parse(await p.storage('kx_tabs'));
        assert.deepEqual(saved, [{kind: 'remote', sid: 'R-9', title: 'kept', shell: 'bash', color: '#ff6666', proxy: '', host: {hostId: 'h-far', token: 'ct-far', name: 'far'}}]);
      },
    ));

  for (const [stub, want, warn] of [
    ['webgl2', 'canvas', false],
    ['webgl2 2d', 'dom', true],
  ]) {
    test(`renderer without ${stub}: ${want}`, () =>
      withPage(
        {
          answers: signedIn({OpenSession: {value: 'L-3'}}),
          env: {test: {}},
          before: (page) =>
            page.addInitScript((names) => {
              const real = HTMLCanvasElement.prototype.getContext;
              HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
                return names.split(' ').includes(kind) ? null : real.call(this, kind, ...rest);
              };
            }, stub),
        },
        null,
        async ({p, page}) => {
          await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
          await until(page, (kind) => __hvTest.tab().attached && __hvTest.tab().renderer === kind, want);
          const logs = await p.calls('Log');
          assert.ok(logs.some(([l, m]) => l === 'INFO' && m === 'terminal renderer = ' + want));
          const timed = logs.find(([l, m]) => l === 'INFO' && m.startsWith('terminal renderers, a frame while typing: '));
          assert.match(timed[1], new RegExp(`: webgl unavailable, canvas ${warn ? 'unavailable, dom [0-9.]+ ms' : '[0-9.]+ ms'}; using ${want}$`));
          assert.equal(logs.some(([l, m]) => l === 'WARN' && m === 'webgl+canvas unavailable, using DOM'), warn);
          await emit(page, 'term:out:L-3', b64('still renders'));
          await until(page, () => __hvTest.screen()[0] === 'still renders');
        },
      ));
  }

  test('pasting clipboard files: the backend\'s quoted paths as they are, bracketed only when the program asked', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-4'}, ClipboardFiles: {value: "'/home/me/My Docs/a.txt' '/tmp/$(id).txt'"}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await page.keyboard.press('Control+Shift+V');
      await until(page, () => __fb.callsOf('SendInput').length === 1);
      // The prompt after the mode switch shows once the terminal has taken the switch in.
      await emit(page, 'term:out:L-4', b64('\x1b[?2004h$ '));
      await until(page, () => __hvTest.screen()[0] === '$ ');
      await page.keyboard.press('Control+Shift+V');
      await until(page, () => __fb.callsOf('SendInput').length === 2);
      const sent = (await p.calls('SendInput')).map(([, data]) => Buffer.from(data, 'base64').toString());
      const paths = "'/home/me/My Docs/a.txt' '/tmp/$(id).txt'";
      assert.deepEqual(sent, [paths, '\x1b[200~' + paths + '\x1b[201~']);
      assert.ok((await p.calls('TrackEvent')).some(([n, props]) => n === 'paste_image' && props === '{"kind":"file"}'));
    }));
});

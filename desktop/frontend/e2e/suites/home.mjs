// The home page, its menus and the new-session wizard against the fake control service.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, remoteHost, screenshot, signedIn, until, withPage} from '../lib/helpers.mjs';

const now = () => Math.floor(Date.now() / 1000);
const localHost = (over = {}) => remoteHost({hostId: 'h-local', name: 'box', online: true, ...over});
const listing = (path) => JSON.stringify({path, parent: '/', entries: [{name: 'src', dir: true}, {name: 'a.txt', dir: false}]});

async function openWizard(page) {
  await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.new-session, .card.host'));
  if (await page.locator('.new-session').count() === 0) await page.locator('.nav-item[data-sub="sessions"]').click();
  await page.locator('.new-session').click();
  await until(page, () => document.querySelector('.wizard'));
}

const step = (page) => page.locator('.wizard').getAttribute('data-step');
const next = (page) => page.locator('.wizard .btn.primary').click();

describe('home page and wizard', {concurrency: PARALLEL}, () => {
  test('no online host: the host step says so and Next stays disabled', () =>
    withPage({answers: signedIn()}, (svc) => svc.setHosts([remoteHost({online: false})]), async ({page}) => {
      await openWizard(page);
      assert.equal(await step(page), 'host');
      assert.equal(await page.locator('.wiz-empty').textContent(), 'No hosts yet. Install Harvelin on a PC and sign in there.');
      assert.equal(await page.locator('.wizard .btn.primary').textContent(), 'Next');
      assert.ok(await page.locator('.wizard .btn.primary').isDisabled());
    }));

  test('the attach tile shows for Windows and Linux hosts, not for macOS; shells follow the OS', async () => {
    for (const [os, tiles, shells] of [
      ['darwin', ['vibe', 'shell'], ['zsh', 'bash']],
      ['linux', ['vibe', 'shell', 'attach'], ['bash', 'sh']],
      ['windows', ['vibe', 'shell', 'attach'], ['PowerShell', 'Command Prompt']],
    ]) {
      await withPage({answers: signedIn()}, (svc) => svc.setHosts([remoteHost({os})]), async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await page.locator('.card.host').click();
        assert.equal(await step(page), 'type', os);
        assert.deepEqual(await page.locator('.wiz-tile').evaluateAll((l) => l.map((e) => e.dataset.type)), tiles, os);
        await page.locator('.wiz-tile[data-type="shell"]').click();
        await next(page);
        assert.deepEqual(await page.locator('.wizard .chip').allTextContents(), shells, os);
        assert.equal(await page.locator('.wizard .chip.selected').textContent(), shells[0]);
      });
    }
  });

  test('a folder the host answers with an error keeps the wizard on its step', () =>
    withPage(
      {answers: signedIn()},
      async (svc) => {
        await svc.setHosts([remoteHost()]);
        await svc.script('POST /hosts/fs/list', {json: {error: 'no such folder'}});
      },
      async ({svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await page.locator('.card.host').click();
        await next(page); // vibe
        await next(page); // claude
        assert.equal(await step(page), 'dir');
        await page.locator('.wizard input').fill('/nowhere');
        await next(page);
        await until(page, () => document.querySelector('.wiz-hint.error'));
        assert.equal(await step(page), 'dir');
        assert.equal(await page.locator('.wiz-hint').textContent(), "That directory doesn't exist on the host.");
        const [asked] = await svc.requests('POST /hosts/fs/list');
        assert.deepEqual(asked.body, {hostId: 'h-far', path: '/nowhere'});
        await page.locator('.wizard input').fill('/nowhere2');
        assert.equal(await page.locator('.wiz-hint').textContent(), 'Where the session starts. Leave blank for the host default.');
      },
    ));

  test('a folder check the host never answers fails after 15 s and the wizard stays usable', () => {
    let answer;
    const held = new Promise((r) => (answer = r));
    return withPage(
      {answers: signedIn(), clock: true},
      async (svc) => {
        await svc.setHosts([remoteHost()]);
        await svc.script('POST /hosts/fs/list', {until: held});
      },
      async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await page.locator('.card.host').click();
        await next(page);
        await next(page);
        await page.locator('.wizard input').fill('/slow');
        await next(page);
        await until(page, () => document.querySelector('.wiz-hint').textContent === 'Checking…');
        assert.ok(await page.locator('.wizard .btn.primary').isDisabled());
        await page.clock.runFor(14000);
        assert.equal(await page.locator('.wiz-hint').textContent(), 'Checking…');
        await page.clock.runFor(1500);
        await until(page, () => document.querySelector('.wiz-hint.error'));
        assert.equal(await step(page), 'dir');
        assert.ok(!(await page.locator('.wizard .btn.primary').isDisabled()));
        answer();
      },
    );
  });

  test('a plain shell on the local host: checked folder, picked name, a local tab with its configuration', () =>
    withPage(
      {answers: signedIn({ListDir: {value: listing('/tmp')}, OpenSession: {value: 'L-new'}})},
      (svc) => svc.setHosts([localHost({sessions: [{id: 'L-1', name: 'Session 4', shell: 'bash', lastActivity: now()}]})]),
      async ({p, page}) => {
        await openWizard(page);
        assert.equal(await page.locator('.wiz-row.selected .wiz-row-name').textContent(), 'box');
        await next(page);
        await page.locator('.wiz-tile[data-type="shell"]').click();
        await next(page);
        await page.locator('.wizard .chip', {hasText: /^sh$/}).click();
        await next(page);
        await page.locator('.wizard input').fill('/tmp');
        await next(page);
        await until(page, () => document.querySelector('.wizard').dataset.step === 'details');
        assert.deepEqual(await p.calls('ListDir'), [['/tmp']]);
        assert.equal(await page.locator('.wizard input').inputValue(), 'Session 5');
        await next(page);
        assert.equal(await step(page), 'proxy');
        await screenshot(page, 'wizard.png');
        await page.locator('.wizard .btn.primary', {hasText: 'Create'}).click();
        await until(page, () => __hvTest.state.tabs.length === 1 && __fb.callsOf('OpenSession').length);
        const [sid, shell, config] = (await p.calls('OpenSession'))[0];
        assert.deepEqual([sid, shell, config], ['', 'sh', '{"cwd":"/tmp"}']);
        assert.equal(await page.evaluate(() => __hvTest.tab().title), 'Session 5');
      },
    ));

  test('the folder picker lists this PC, opens folders, keeps its listing on a failure, hands the path back', () =>
    withPage(
      {answers: signedIn({ListDir: [{value: listing('/home/me')}, {value: listing('/home/me/src')}, {error: 'open /x: permission denied'}]})},
      (svc) => svc.setHosts([localHost()]),
      async ({p, page}) => {
        await openWizard(page);
        await next(page);
        await next(page);
        await next(page);
        await page.locator('.wizard .link').click();
        await until(page, () => document.querySelector('.picker .picker-entry'));
        assert.deepEqual(await page.locator('.picker-entry').allTextContents(), ['📁 src', 'a.txt']);
        await page.locator('.picker-entry.dir').click();
        await until(page, () => document.querySelector('.picker input').value === '/home/me/src');
        await page.locator('.picker input').fill('/x');
        await page.locator('.picker input').press('Enter');
        await until(page, () => document.querySelector('.picker .error').textContent);
        assert.equal(await page.locator('.picker .error').textContent(), "Can't reach this path: open /x: permission denied");
        await page.locator('.picker .btn.primary').click();
        assert.equal(await page.locator('.wizard input').inputValue(), '/home/me/src');
        assert.deepEqual((await p.calls('ListDir')).map(([x]) => x), ['', '/home/me/src', '/x']);
      },
    ));

  test('a session without a name: its tab shows the shell and never names it; a named one keeps its name', () =>
    withPage(
      {answers: signedIn({OpenSession: {value: 'L-1'}, OpenRemoteSession: {value: 'R-1'}})},
      (svc) =>
        svc.setHosts([
          localHost({sessions: [{id: 'L-1', name: '', shell: 'bash', lastActivity: now()}]}),
          remoteHost({sessions: [{id: 'R-1', name: 'build', shell: 'zsh', lastActivity: now() - 60}]}),
        ]),
      async ({p, svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelectorAll('.card.session').length === 2);
        assert.deepEqual(await page.locator('.card.session .card-title').allTextContents(), ['box (localhost)', 'build']);
        for (const [at, want] of [[0, 'bash'], [1, 'build']]) {
          await page.evaluate(() => __hvTest.activate('home'));
          await page.locator('.card.session').nth(at).click();
          await until(page, () => __hvTest.tab() && __hvTest.tab().attached);
          assert.equal(await page.evaluate(() => __hvTest.tab().title), want);
        }
        const named = await svc.awaited('POST /hosts/sessions/name');
        assert.deepEqual(named.map((r) => r.body), [{hostId: 'h-far', sessionId: 'R-1', name: 'build'}]);
        const saved = JSON.parse(await p.storage('kx_tabs'));
        assert.deepEqual(saved.map((e) => [e.sid, e.title]), [['R-1', 'build']]);
      },
    ));

  test('terminate: the kill is sent, the tab closes, the host list is asked again 600 ms later', () =>
    withPage(
      {answers: signedIn({OpenRemoteSession: {value: 'R-1'}}), clock: true},
      (svc) => svc.setHosts([remoteHost({sessions: [{id: 'R-1', name: 'build', shell: 'bash', lastActivity: now()}]})]),
      async ({svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.card.session'));
        await page.locator('.card.session').click();
        await until(page, () => __hvTest.state.tabs.length === 1);
        await page.evaluate(() => __hvTest.activate('home'));
        await page.clock.runFor(12500); // past the refreshes after start-up, before the regular one
        await page.locator('.card.session').click({button: 'right'});
        await page.locator('.menu-item', {hasText: 'Terminate'}).click();
        assert.equal(await page.locator('.dialog p').textContent(), 'Terminate "build"? Its running program and shell will be stopped.');
        const before = (await svc.requests('GET /hosts')).length;
        await page.locator('.dialog .btn.danger').click();
        await until(page, () => __hvTest.state.tabs.length === 0);
        const kills = await svc.awaited('POST /hosts/sessions/kill');
        assert.deepEqual(kills.map((r) => r.body), [{hostId: 'h-far', sessionId: 'R-1'}]);
        await page.clock.runFor(590);
        assert.equal((await svc.requests('GET /hosts')).length, before);
        await page.clock.runFor(20);
        assert.equal((await svc.awaited('GET /hosts', {count: before + 1})).length, before + 1);
      },
    ));

  test('host menu: agent notifications switched back when the service answers an error; remove sends DELETE', () =>
    withPage(
      {answers: signedIn()},
      async (svc) => {
        await svc.setHosts([remoteHost({hostId: 'h/far&1', agentNotify: true})]);
        await svc.script('POST /hosts/agent-notify', {json: {error: 'host offline'}});
      },
      async ({svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await page.locator('.card.host .more-btn').click();
        await page.locator('.menu-item', {hasText: 'Agent Notifications: On'}).click();
        await svc.awaited('POST /hosts/agent-notify');
        await until(page, () => __hvTest.state.hosts[0].agentNotify === true && !document.querySelector('.bell-off'));
        await page.locator('.card.host').click({button: 'right'});
        await page.locator('.menu-item', {hasText: 'Remove Device'}).click();
        await page.locator('.dialog .btn.danger').click();
        await until(page, () => !document.querySelector('.card.host'));
        const [del] = await svc.awaited('DELETE /hosts');
        assert.deepEqual(del.query, {id: 'h/far&1'});
      },
    ));

  test('the menus\' actions: each its usage event; host changes kept in the stored list; Remove Device asks again 600 ms later', () =>
    withPage(
      {answers: signedIn(), clock: true},
      (svc) => svc.setHosts([remoteHost({agentNotify: true, sessions: [{id: 'R-1', name: 'build', shell: 'bash', lastActivity: now()}]})]),
      async ({p, svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.card.session'));
        await page.clock.runFor(12500); // past the refreshes after start-up, before the regular one
        const menu = async (card, item) => {
          await page.locator(card).first().click({button: 'right'});
          await page.locator('.menu-item', {hasText: item}).click();
        };
        await menu('.card.session', 'Rename');
        await page.locator('.dialog input').fill('tests');
        await page.locator('.dialog .btn.primary').click();
        await menu('.card.session', 'Change Color');
        await page.locator('.swatch').first().click();
        await menu('.card.session', 'Terminate');
        await page.locator('.dialog .btn.danger').click();
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await menu('.card.host', 'Rename');
        await page.locator('.dialog input').fill('laptop');
        await page.locator('.dialog .btn.primary').click();
        assert.equal(JSON.parse(await p.storage('kx_hosts'))[0].name, 'laptop');
        await menu('.card.host', 'Change Color');
        await page.locator('.swatch').nth(1).click();
        assert.equal(JSON.parse(await p.storage('kx_hosts'))[0].color, '#3ddc84');
        await menu('.card.host', 'Agent Notifications: On');
        // The five actions before asked again 600 ms after each.
        const before = (await svc.requests('GET /hosts')).length;
        await page.clock.runFor(700);
        const asked = (await svc.awaited('GET /hosts', {count: before + 5})).length;
        await menu('.card.host', 'Remove Device');
        await page.locator('.dialog .btn.danger').click();
        const events = (await p.calls('TrackEvent')).map(([n, v]) => n + v).filter((e) => /^(session|host|agent)_/.test(e));
        assert.deepEqual(events, ['session_rename', 'session_color', 'session_kill', 'host_rename', 'host_color',
          'agent_notify_toggle{"on":0}', 'host_remove']);
        await page.clock.runFor(590);
        assert.equal((await svc.requests('GET /hosts')).length, asked);
        await page.clock.runFor(20);
        assert.equal((await svc.awaited('GET /hosts', {count: asked + 1})).length, asked + 1);
      },
    ));

  test('mirroring a console: no step after the console without one, and Create waits for it', () =>
    withPage(
      {answers: signedIn()},
      async (svc) => {
        await svc.setHosts([remoteHost()]);
        await svc.script('POST /hosts/console-list', {json: {consoles: [{pid: 42, title: 'vim notes', image: 'bash'}]}});
      },
      async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        await page.locator('.card.host').click();
        await page.locator('.wiz-tile[data-type="attach"]').click();
        await next(page);
        await until(page, () => document.querySelector('.wizard .wiz-row'));
        assert.equal(await step(page), 'console');
        for (const dot of [4, 5]) {
          await page.locator('.wiz-dot', {hasText: String(dot)}).click({force: true});
          assert.equal(await step(page), 'console', 'dot ' + dot);
        }
        assert.ok(await page.locator('.wizard .btn.primary').isDisabled());
        // and looks it
        assert.equal(await page.locator('.wizard .btn.primary').evaluate((b) => getComputedStyle(b).opacity), '0.4');
        await page.locator('.wizard .wiz-row').click();
        await page.locator('.wiz-dot', {hasText: '5'}).click();
        assert.equal(await step(page), 'details');
        assert.equal(await page.locator('.wizard input').inputValue(), 'vim notes');
        const create = page.locator('.wizard .btn.primary', {hasText: 'Create'});
        assert.ok(!(await create.isDisabled()));
        assert.equal(await create.evaluate((b) => getComputedStyle(b).opacity), '1');
      },
    ));

  test('a proxy port out of range: the step says why, keeps the field and holds Create', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}})}, (svc) => svc.setHosts([localHost()]), async ({p, page}) => {
      await openWizard(page);
      await next(page);
      await page.locator('.wiz-tile[data-type="shell"]').click();
      await page.locator('.wiz-dot', {hasText: '6'}).click();
      assert.equal(await step(page), 'proxy');
      await page.locator('.wizard .switch').check();
      await page.locator('.wizard input[placeholder="Proxy host"]').fill('proxy.example');
      const port = page.locator('.wizard input.port');
      const create = page.locator('.wizard .btn.primary', {hasText: 'Create'});
      for (const typed of ['0', '70000']) {
        await port.fill(typed);
        assert.equal(await port.inputValue(), typed);
        assert.equal(await page.locator('.wizard .wiz-hint.error').textContent(), 'The port must be between 1 and 65535.');
        assert.ok(await create.isDisabled(), typed);
      }
      await port.fill('3128');
      assert.equal(await page.locator('.wizard .wiz-hint.error').textContent(), '');
      await create.click();
      await until(page, () => __fb.callsOf('OpenSession').length);
      assert.equal((await p.calls('OpenSession'))[0][2], '{"proxy":"http://proxy.example:3128"}');
      assert.equal(await p.storage('kx_last_proxy_port'), '3128');
    }));

  test('the add-agent chip and the font size step are drawn with the full-width plus', () =>
    withPage({answers: signedIn()}, (svc) => svc.setHosts([localHost()]), async ({page}) => {
      await openWizard(page);
      await next(page);
      await next(page);
      assert.equal(await page.locator('.wizard .chip.add').textContent(), '＋');
      await page.locator('.wizard .btn', {hasText: 'Cancel'}).click();
      await page.locator('.account-btn').click();
      await page.locator('[data-entry="settings"]').click();
      assert.equal(await page.locator('[data-size="up"]').textContent(), '＋');
    }));

  test('in German: counts take their singular, times their word order, a new session its word, presets their names', () =>
    withPage(
      {answers: signedIn(), storage: {kx_lang: 'de'}},
      (svc) => svc.setHosts([localHost({sessions: [{id: 'L-1', name: 'Session 2', shell: 'bash', lastActivity: now() - 90}]})]),
      async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.card.session'));
        assert.equal(await page.locator('.card.session .card-line').textContent(), 'box · Zuletzt aktiv vor 1 Min.');
        await page.locator('.nav-item[data-sub="hosts"]').click();
        assert.equal(await page.locator('.card.host .card-line').textContent(), 'Online · 1 Sitzung');
        await page.locator('.card.host').click();
        await page.locator('.wiz-dot', {hasText: '5'}).click();
        assert.equal(await page.locator('.wizard input').inputValue(), 'Sitzung 3');
        await page.locator('.wizard .btn', {hasText: 'Abbrechen'}).click();
        await page.locator('.account-btn').click();
        await page.locator('[data-entry="commands"]').click();
        assert.deepEqual(await page.locator('.chub-name').allTextContents(), ['Allgemein', 'Coding-Agent']);
      },
    ));

  test('hostile and malformed host lists: shown as text, nothing injected, the page stays usable', () =>
    withPage(
      {answers: signedIn()},
      (svc) =>
        svc.setHosts([
          remoteHost({name: '<img src=x onerror="window.__pwned=1">', sessions: [{id: 'S-1', name: '<b onmouseover=alert(1)>x</b>', lastActivity: 'soon'}, null, {name: 'no id'}]}),
          remoteHost({hostId: 'h-2', name: 7, os: {}, sessions: 'many', online: 'yes'}),
          {name: 'no id at all'},
          null,
          'text',
        ]),
      async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.card.session'));
        assert.equal(await page.locator('.card.session .card-title').textContent(), '<b onmouseover=alert(1)>x</b>');
        // Kept as records only, so the tabs' and the strip's lookups never meet a null session.
        assert.deepEqual(await page.evaluate(() => __hvTest.state.hosts.map((x) => x.sessions.length)), [2, 0, 0]);
        await page.locator('.nav-item[data-sub="hosts"]').click();
        assert.deepEqual(await page.locator('.card.host .card-title').allTextContents(), ['<img src=x onerror="window.__pwned=1">', 'h-2']);
        assert.equal(await page.locator('#home img, #home b').count(), 0);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        await page.locator('.nav-item[data-sub="sessions"]').click();
        await page.locator('.new-session').click();
        await until(page, () => document.querySelector('.wiz-row-name'));
        assert.deepEqual(await page.locator('.wiz-row-name').allTextContents(), ['<img src=x onerror="window.__pwned=1">']);
        await screenshot(page, 'home-wizard.png');
      },
    ));
});

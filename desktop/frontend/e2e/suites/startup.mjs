// Start-up, the account and the update wall.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, emit, remoteHost, screenshot, signedIn, until, withPage} from '../lib/helpers.mjs';

const now = () => Math.floor(Date.now() / 1000);
const tracked = async (p) => (await p.calls('TrackEvent')).map(([n, props]) => n + props);

describe('start-up', {concurrency: PARALLEL}, () => {
  test('signed in: the calls in order, the service requests, the home screen', () =>
    withPage(
      {answers: signedIn()},
      async (svc) => {
        await svc.setHosts([
          remoteHost({hostId: 'h-local', name: 'box', sessions: [{id: 'L-1', name: 'Session 1', shell: 'bash', lastActivity: now() - 90}]}),
          remoteHost({sessions: [{id: 'R-1', name: 'build', shell: 'bash', lastActivity: now() - 7200}]}),
          remoteHost({hostId: 'h-off', name: 'laptop', online: false}),
        ]);
      },
      async ({p, svc, page}) => {
        await until(page, () => __hvTest.state.homeLoaded && __fb.callsOf('SetTelemetryUser').length);
        const methods = await page.evaluate(() => __fb.calls.map((c) => c.method));
        assert.deepEqual(methods.slice(0, 4), ['SharedAccountKey', 'Hostname', 'GOOS', 'LocalHostID']);
        assert.deepEqual((await p.calls('Log'))[0], ['INFO', 'init goos=linux hostname=box signedIn=true']);
        assert.deepEqual((await p.calls('TrackEvent'))[0], ['app_open', '']);
        assert.ok(methods.indexOf('EnsureHostRunning') > methods.indexOf('TrackEvent'));
        assert.deepEqual(await p.calls('SetRegion'), [['', ''], ['', '']]);
        assert.deepEqual(await p.calls('SetTelemetryUser'), [['u-1']]);
        assert.equal(await p.storage('hv_user_id'), 'u-1');
        assert.equal(JSON.parse(await p.storage('kx_account')).email, 'me@example.com');
        const config = (await svc.requests('GET /config'))[0];
        assert.deepEqual(config.query, {platform: 'desktop', build: '10311', os: 'linux'});
        assert.equal(config.headers.authorization, 'Bearer key-1');
        for (const r of ['GET /hosts', 'GET /account/whoami', 'GET /account/me', 'GET /feedback/unread']) {
          assert.equal((await svc.awaited(r))[0].headers.authorization, 'Bearer key-1', r);
        }
        assert.ok((await p.calls('Log')).some(([, m]) => m === 'listHosts -> 3 hosts, 2 sessions'));
        assert.equal(await page.evaluate(() => __hvTest.state.homeSub), 'sessions');
        assert.equal(await page.locator('.card').count(), 2);
        await screenshot(page, 'home.png');
      },
    ));

  test('no key: no account, no host requests, no key watch', () =>
    withPage({clock: true}, null, async ({p, svc, page}) => {
      await until(page, () => __hvTest.state.homeLoaded);
      await page.clock.runFor(20000);
      assert.equal(await page.evaluate(() => __hvTest.state.account), null);
      assert.equal((await p.calls('SharedAccountKey')).length, 1);
      assert.equal((await p.calls('EnsureHostRunning')).length, 0);
      assert.equal(await page.evaluate(() => __hvTest.state.homeSub), 'hosts');
      assert.equal(await page.locator('.card').count(), 0);
      assert.equal(await page.locator('#home .grid').textContent(), 'No hosts yet. Install Harvelin on a PC and sign in there.');
      assert.deepEqual((await svc.requests()).map((e) => [e.path, e.headers.authorization]), [['/config', undefined]]);
    }));

  test('a stored account of another key loses its email until whoami answers', () => {
    let answer;
    const held = new Promise((r) => (answer = r));
    return withPage(
      {answers: signedIn(), storage: {kx_account: {token: 'old-key', email: 'old@example.com'}}},
      (svc) => svc.script('GET /account/whoami', {until: held}, {times: 1}),
      async ({page}) => {
        await until(page, () => __hvTest.state.account);
        assert.deepEqual(await page.evaluate(() => __hvTest.state.account), {token: 'key-1', email: ''});
        answer();
        await until(page, () => __hvTest.state.account.email === 'me@example.com');
      },
    );
  });

  test('a key changed by another program is adopted; the key removed quits within 3 s, forgetting what the account kept', () =>
    withPage(
      {
        answers: signedIn({SharedAccountKey: [{value: 'key-1'}, {value: 'key-2'}, {value: ''}]}),
        clock: true,
        storage: {kx_tabs: [{kind: 'remote', sid: 's1', title: 't', shell: 'bash', host: {hostId: 'h-far', token: 'ct-far', name: 'far'}}], hv_user_id: 'u-1'},
      },
      null,
      async ({p, page}) => {
        await until(page, () => __hvTest.state.homeLoaded);
        await page.clock.runFor(3000);
        await until(page, () => __hvTest.state.account.token === 'key-2');
        assert.equal(JSON.parse(await p.storage('kx_account')).token, 'key-2');
        assert.equal(await page.evaluate(() => __fb.quit), false);
        await page.clock.runFor(3000);
        await until(page, () => __fb.quit);
        assert.ok((await p.calls('Log')).some(([, m]) => m === 'shared key cleared -> quitting'));
        assert.equal((await p.calls('SaveSharedAccountKey')).length, 0);
        for (const k of ['kx_account', 'kx_hosts', 'kx_tabs', 'hv_user_id']) assert.equal(await p.storage(k), null, k);
      },
    ));

  test('whoami refused: the key is cleared, sign-in starts and the window quits; a failed start logs its text', () =>
    withPage(
      {answers: signedIn({RelaunchToLogin: {error: 'hvlogin not found'}})},
      (svc) => svc.script('GET /account/whoami', {status: 401}),
      async ({p, page}) => {
        await until(page, () => __fb.quit);
        assert.deepEqual(await p.calls('SaveSharedAccountKey'), [['']]);
        assert.equal((await p.calls('RelaunchToLogin')).length, 1);
        assert.equal(await p.storage('kx_account'), null);
        assert.ok((await p.calls('Log')).some(([l, m]) => l === 'WARN' && m === 'RelaunchToLogin failed hvlogin not found'));
      },
    ));

  test('block_build above the build: the wall covers a terminal; only update and close act', () =>
    withPage(
      {answers: signedIn({OpenSession: {value: 'L-9'}})},
      (svc) => svc.setConfig({block_build: {value: 10400}, latest_build: {value: 10400}, latest_version: {value: '1.1.0'}}),
      async ({p, page}) => {
        await page.evaluate(() => __hvTest.openLocal({shell: 'bash', title: 'T'}));
        await until(page, () => document.querySelector('.update-wall'));
        assert.equal(await page.locator('.wall-version').textContent(), 'v1.0.3 (10311) → v1.1.0 (build 10400)');
        const covered = await page.evaluate(() => {
          const r = document.querySelector('.term-host').getBoundingClientRect();
          return !!document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('.update-wall');
        });
        assert.ok(covered);
        await until(page, () => __hvTest.tab().attached);
        await page.evaluate(() => document.querySelector('.term-host textarea').focus());
        await page.keyboard.type('ls\n');
        await page.keyboard.press('Control+Shift+V');
        await page.mouse.click(300, 300);
        await page.keyboard.type('x');
        assert.deepEqual(await p.calls('SendInput'), []);
        assert.deepEqual(await p.calls('ClipboardFiles'), []);
        await page.getByText('Update Now').click();
        assert.equal((await p.calls('ShowAbout')).length, 1);
        const t = await tracked(p);
        assert.ok(t.includes('update_prompt{"level":"block"}') && t.includes('update_click{"level":"block"}'));
        await page.locator('.wall-close').click();
        assert.equal(await page.evaluate(() => __fb.quit), true);
      },
    ));

  test('strong prompt once, with the version line; announcement as a toast', () =>
    withPage(
      {answers: signedIn()},
      (svc) => svc.setConfig({strong_prompt_build: {value: 10312}, latest_build: {value: 10312}, announcement: {value: 'Maintenance at 5'}}),
      async ({p, page}) => {
        await until(page, () => document.querySelector('.dialog'));
        assert.equal(await page.locator('.dialog .muted').textContent(), 'v1.0.3 (10311) → (build 10312)');
        assert.equal(await page.locator('.toast').textContent(), 'Maintenance at 5');
        await page.getByText('Later').click();
        assert.ok((await tracked(p)).includes('update_prompt{"level":"strong"}'));
      },
    ));

  test('notifications: the 21st drops the oldest action; a kept one activates its tab', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-5'}})}, null, async ({p, page}) => {
      const key = await page.evaluate(() => __hvTest.openLocal({shell: 'bash', title: 'Tab'}));
      await until(page, () => __hvTest.tab().attached);
      await page.evaluate(() => __hvTest.activate('home'));
      for (let i = 0; i < 21; i++) {
        await emit(page, 'term:event:L-5', JSON.stringify({type: 'agent', agent: 'claude', event: 'done', text: 'n' + i}));
      }
      const tags = (await p.calls('Notify')).map((a) => a[2]);
      assert.equal(tags.length, 21);
      await emit(page, 'notify:click', tags[0]);
      assert.equal(await page.evaluate(() => __hvTest.state.active), 'home');
      await emit(page, 'notify:click', tags[1]);
      assert.equal(await page.evaluate(() => __hvTest.state.active), key);
    }));
});

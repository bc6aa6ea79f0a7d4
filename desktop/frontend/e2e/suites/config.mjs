// The configuration cache against the service, the host list and what it does to tabs.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, remoteHost, signedIn, sleep, until, withPage} from '../lib/helpers.mjs';

const savedTab = (sid, hostId, title = sid) => ({kind: 'remote', sid, title, shell: 'bash', color: '', proxy: '', host: {hostId, token: 't', name: hostId}});

describe('configuration and host list', {concurrency: PARALLEL}, () => {
  test('the ETag is kept; a 304 renews only fetchedAt, with If-None-Match sent', () =>
    withPage({answers: signedIn()}, (svc) => svc.setConfig({announcement: {value: ''}, require_e2e: {value: false}}, 7), async ({p, svc, page}) => {
      await until(page, () => JSON.parse(localStorage.getItem('kx_remote_config') || '{}').etag);
      const first = JSON.parse(await p.storage('kx_remote_config'));
      assert.equal(first.version, 7);
      assert.match(first.etag, /^".+"$/);
      await page.reload();
      await until(page, () => window.__hvTest && JSON.parse(localStorage.getItem('kx_remote_config')).fetchedAt > 0);
      await until(page, (f) => JSON.parse(localStorage.getItem('kx_remote_config')).fetchedAt !== f, first.fetchedAt);
      const second = JSON.parse(await p.storage('kx_remote_config'));
      assert.deepEqual({...second, fetchedAt: 0}, {...first, fetchedAt: 0});
      assert.equal((await svc.requests('GET /config'))[1].headers['if-none-match'], first.etag);
    }));

  test('a network failure keeps the cache', () => {
    const cached = {params: {block_build: {value: 10400}}, version: 3, etag: '"old"', fetchedAt: 1};
    return withPage(
      {answers: signedIn(), storage: {kx_remote_config: cached}},
      (svc) => svc.script('GET /config', {drop: true}),
      async ({p, svc, page}) => {
        await until(page, () => document.querySelector('.update-wall'));
        await until(page, () => __fb.callsOf('SetRegion').length === 2);
        assert.ok((await svc.requests('GET /config')).length >= 1); // chromium may retry on a reused connection
        assert.deepEqual(JSON.parse(await p.storage('kx_remote_config')), cached);
      },
    );
  });

  test('an unreachable service: the home page says so and when it asks next, then shows the hosts', () =>
    withPage({answers: signedIn()}, async (svc) => {
      await svc.setHosts([remoteHost()]);
      await svc.script('GET /hosts', {drop: true});
    }, async ({svc, page}) => {
      await until(page, () => document.querySelector('.home-alert'));
      assert.match(await page.locator('.home-alert').textContent(), /^Can't reach the service\. Next try at \d\d:\d\d:\d\d\.$/);
      assert.equal(await page.locator('.card').count(), 0);
      await svc.script('GET /hosts', {});
      await until(page, () => !document.querySelector('.home-alert') && document.querySelectorAll('.card').length === 1);
    }));

  test('a service that takes the connections and never answers: the page goes on, the line stays with its next try, hosts load once it answers', () => {
    let answer;
    const held = new Promise((r) => (answer = r));
    return withPage(
      {answers: signedIn(), clock: true},
      async (svc) => {
        await svc.setHosts([remoteHost()]);
        for (const route of ['GET /config', 'GET /hosts', 'GET /account/whoami']) await svc.script(route, {until: held});
      },
      async ({svc, page}) => {
        await until(page, () => __hvTest.state.account);
        await page.clock.runFor(10500);
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.home-alert'));
        await page.locator('.nav-item[data-sub="hosts"]').click();
        // Past the fast refreshes and the configuration's time limit, and on through regular ones.
        for (const [step, at] of [[5500, 16], [15000, 31], [15000, 46]]) {
          await page.clock.runFor(step);
          assert.match(await page.locator('.home-alert').textContent(), /^Can't reach the service\. Next try at \d\d:\d\d:\d\d\.$/, 'at ' + at);
          assert.equal(await page.locator('#home .grid').textContent(), 'Loading hosts…', 'at ' + at);
        }
        assert.ok((await svc.awaited('GET /hosts', {count: 10})).length >= 10);
        // Bounded, the configuration fetch let the start-up go on to whoami.
        assert.equal((await svc.awaited('GET /account/whoami')).length, 1);
        answer();
        await page.clock.runFor(15000);
        await until(page, () => !document.querySelector('.home-alert') && document.querySelectorAll('.card.host').length === 1);
      },
    );
  });

  test('a host list that never answers ends the first load after 10 s', () => {
    let answer;
    const held = new Promise((r) => (answer = r));
    return withPage({answers: signedIn(), clock: true}, (svc) => svc.script('GET /hosts', {until: held}), async ({svc, page}) => {
      await until(page, () => __hvTest.state.account);
      await page.clock.runFor(9000);
      assert.equal(await page.evaluate(() => __hvTest.state.homeLoaded), false);
      await page.clock.runFor(1500);
      await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.home-alert'));
      answer();
    });
  });

  // Slow refusals: the fast refresh's request is out before the first answer, and signs out once only.
  test('a refused host list signs out once: the key cleared, stored records dropped, sign-in started', () =>
    withPage(
      {answers: signedIn(), storage: {kx_tabs: [savedTab('s1', 'h-far')], kx_hosts: [], hv_user_id: 'u-1'}},
      (svc) => svc.script('GET /hosts', {status: 403, delay: 2000}),
      async ({p, svc, page}) => {
        await until(page, () => __fb.quit);
        assert.equal((await svc.awaited('GET /hosts', {count: 2})).length, 2);
        await sleep(2500); // the second refusal's answer
        const logs = await p.calls('Log');
        assert.ok(logs.some(([l, m]) => l === 'ERROR' && m.startsWith('listHosts failed status=403')));
        assert.ok(logs.some(([l, m]) => l === 'WARN' && m === 'session expired -> signing out'));
        assert.deepEqual(await p.calls('SaveSharedAccountKey'), [['']]);
        assert.deepEqual((await p.calls('SetTelemetryUser')).at(-1), ['']);
        assert.equal((await p.calls('RelaunchToLogin')).length, 1);
        for (const k of ['kx_account', 'kx_tabs', 'kx_hosts', 'hv_user_id']) assert.equal(await p.storage(k), null, k);
      },
    ));

  test('stale remote tabs close; listed ones take the session name; offline hosts keep theirs', () => {
    // The host list answers once the shown tab has failed, however long the page took to get there.
    let answerHosts;
    const hostsAnswered = new Promise((r) => (answerHosts = r));
    return withPage(
      {
        answers: signedIn(),
        storage: {
          kx_tabs: [
            savedTab('listed', 'h-far', 'old title'),
            savedTab('ended', 'h-far'),
            savedTab('offline', 'h-off'),
            savedTab('unknown', 'h-nowhere'),
            savedTab('shown', 'h-far'),
          ],
        },
      },
      async (svc) => {
        await svc.setHosts([
          remoteHost({sessions: [{id: 'listed', name: 'renamed', foregroundApp: 'vim'}]}),
          remoteHost({hostId: 'h-off', online: false}),
        ]);
        await svc.script('GET /hosts', {until: hostsAnswered}, {times: 1});
      },
      async ({page}) => {
        await until(page, () => __hvTest.tabs().length === 5);
        const shown = await page.evaluate(() => __hvTest.tabs().find((t) => t.sid === 'shown').key);
        await page.evaluate(() => __fb.answer('OpenRemoteSession', {error: 'unreachable'}));
        await page.evaluate((k) => __hvTest.activate(k), shown);
        await until(page, () => __hvTest.tab().status === 'error');
        answerHosts();
        await until(page, () => __hvTest.state.homeLoaded);
        const tabs = await page.evaluate(() => __hvTest.tabs().map((t) => [t.sid, t.title, t.foregroundApp]));
        assert.deepEqual(tabs, [
          ['listed', 'renamed', 'vim'],
          ['offline', 'offline', ''],
          ['shown', 'shown', ''],
        ]);
      },
    );
  });

  test('an older host list that answers late is dropped', () =>
    withPage(
      {answers: signedIn(), clock: true},
      async (svc) => {
        await svc.setHosts([remoteHost({name: 'new'})]);
        await svc.script('GET /hosts', {delay: 1500, json: {hosts: [remoteHost({name: 'old'})]}}, {times: 1});
      },
      async ({svc, page}) => {
        await until(page, () => __fb.callsOf('SetRegion').length === 2);
        await page.clock.runFor(1500);
        await until(page, () => __hvTest.state.hosts.length);
        await sleep(1800);
        assert.equal((await svc.requests('GET /hosts')).length, 2);
        assert.deepEqual(await page.evaluate(() => __hvTest.state.hosts.map((h) => h.name)), ['new']);
      },
    ));
});

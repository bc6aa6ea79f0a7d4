// The account drawer: sign-out, devices, settings and feedback against the fake control service.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, remoteHost, screenshot, signedIn, sleep, until, withPage} from '../lib/helpers.mjs';

const stored = {
  kx_account: {token: 'key-1', email: 'me@example.com'},
  kx_hosts: [],
  kx_tabs: [],
  hv_user_id: 'u-1',
  kx_settings: {fontSize: 40},
};

async function openDrawer(page) {
  await until(page, () => __hvTest.state.homeLoaded);
  await page.locator('.account-btn').click();
  await until(page, () => document.querySelector('.drawer.account'));
}

const keysLeft = (page) => page.evaluate(() => ['kx_account', 'kx_hosts', 'kx_tabs', 'hv_user_id'].filter((k) => localStorage.getItem(k) !== null));

describe('account drawer', {concurrency: PARALLEL}, () => {
  test('sign out: confirmed by the sign-in window, the four keys go, sign-in starts, the window quits', () =>
    withPage({answers: signedIn(), storage: stored}, async (svc) => svc.setState({unreadCount: 12}), async ({p, page}) => {
      await until(page, () => __hvTest.state.feedbackUnread === 12);
      await openDrawer(page);
      assert.equal(await page.locator('.drawer-email').textContent(), 'me@example.com');
      assert.equal(await page.locator('[data-entry="feedback"] .badge').textContent(), '9+');
      assert.equal(await page.locator('.drawer-foot').textContent(), 'Harvelin Desktop · v1.0.3 (10311)');
      assert.equal(await page.locator('[data-entry="files"]').count(), 0);
      await screenshot(page, 'drawer.png');
      await page.locator('[data-entry="signout"]').click();
      await until(page, () => __fb.quit);
      assert.deepEqual(await keysLeft(page), []);
      assert.equal((await p.calls('ConfirmLogout')).length, 1);
      assert.deepEqual((await p.calls('SetTelemetryUser')).at(-1), ['']);
      assert.equal((await p.calls('RelaunchToLogin')).length, 1);
      assert.ok((await p.calls('TrackEvent')).some(([n]) => n === 'logout'));
      assert.equal((await p.calls('SaveSharedAccountKey')).length, 0);
    }));

  // The sign-in window deletes the key, then waits up to 3 s on the host agent before it answers;
  // the key watcher sees the key gone meanwhile. It may also end without its answer once the key
  // is gone (closed while it signs out).
  for (const [how, answer] of [['answers', {value: null}], ['ends without its answer', {error: 'sign-out cancelled'}]]) {
    test(`sign out while the sign-in window takes its time and then ${how}: the page's steps, whatever the watcher saw`, () =>
      withPage({answers: signedIn({ConfirmLogout: {hold: true}}), storage: stored, clock: true}, null, async ({p, page}) => {
        await openDrawer(page);
        await page.locator('[data-entry="signout"]').click();
        await until(page, () => __fb.heldCount('ConfirmLogout') === 1);
        await page.evaluate(() => __fb.answer('SharedAccountKey', {value: ''}));
        // Clicked again meanwhile: the same sign-out.
        await page.locator('.account-btn').click();
        await page.locator('[data-entry="signout"]').click();
        await page.clock.runFor(3500);
        await page.clock.runFor(3500);
        assert.equal(await page.evaluate(() => __fb.quit), false);
        assert.equal((await p.calls('ConfirmLogout')).length, 1);
        await page.evaluate((a) => __fb.release('ConfirmLogout', a), answer);
        await until(page, () => __fb.quit);
        assert.deepEqual(await keysLeft(page), []);
        assert.equal((await p.calls('RelaunchToLogin')).length, 1);
        assert.deepEqual((await p.calls('SetTelemetryUser')).at(-1), ['']);
        assert.equal((await p.calls('TrackEvent')).filter(([n]) => n === 'logout').length, 1);
      }));
  }

  // A stray click beside them keeps what was typed; only their own buttons close them.
  for (const [what, open, field] of [
    ['the new-session wizard', async (page) => {
      await page.locator('.new-session').click();
      await page.locator('.wiz-dot', {hasText: '5'}).click();
    }, '.wizard input'],
    ['the feedback composer', async (page) => {
      await openDrawer(page);
      await page.locator('[data-entry="feedback"]').click();
      await page.locator('.drawer.feedback .btn.primary').click();
    }, '.fb-area'],
    ['the command dialog', async (page) => {
      await openDrawer(page);
      await page.locator('[data-entry="commands"]').click();
      await page.locator('.chub-card[data-group="default"] .chub-caret').click();
      await page.locator('.chub-card[data-group="default"] .chub-foot .btn', {hasText: 'Add Command'}).click();
    }, '.dialog input'],
  ]) {
    test(`a click outside ${what} keeps it open with its text`, () =>
      withPage({answers: signedIn()}, (svc) => svc.setHosts([remoteHost({hostId: 'h-local', name: 'box'})]), async ({page}) => {
        await until(page, () => __hvTest.state.homeLoaded && document.querySelector('.new-session'));
        await open(page);
        await page.locator(field).first().fill('half a thought');
        await page.mouse.click(8, 300);
        await page.mouse.click(1090, 700);
        assert.equal(await page.locator('.dialog').count(), 1);
        assert.equal(await page.locator(field).first().inputValue(), 'half a thought');
        await page.locator('.dialog .btn', {hasText: 'Cancel'}).click();
        assert.equal(await page.locator('.dialog').count(), 0);
      }));
  }

  test('sign out declined: nothing changes', () =>
    withPage({answers: signedIn({ConfirmLogout: {error: 'declined'}}), storage: stored}, null, async ({p, page}) => {
      await openDrawer(page);
      await page.locator('[data-entry="signout"]').click();
      await until(page, () => __fb.callsOf('ConfirmLogout').length);
      await sleep(200);
      assert.equal(await page.evaluate(() => __fb.quit), false);
      assert.deepEqual(await keysLeft(page), ['kx_account', 'kx_hosts', 'kx_tabs', 'hv_user_id']);
      assert.equal((await p.calls('RelaunchToLogin')).length, 0);
    }));

  test('signing this device out in Devices: the revoke reaches the service before the key is cleared and the window quits', () => {
    let answer;
    const held = new Promise((r) => (answer = r));
    return withPage(
      {answers: signedIn(), storage: stored},
      async (svc) => {
        await svc.setState({accessKeys: [
          {id: 'k-other', name: '<i>phone</i>', platform: 'android', current: false, lastUsed: 1},
          {id: 'k-me', name: 'box', platform: 'linux', current: true, lastUsed: Math.floor(Date.now() / 1000)},
        ]});
        await svc.script('POST /accesskeys/revoke', {until: held});
      },
      async ({p, svc, page}) => {
        await openDrawer(page);
        await page.locator('[data-entry="devices"]').click();
        await until(page, () => document.querySelectorAll('.device-row').length === 2);
        assert.deepEqual(await page.locator('.device-text > div:first-child').allTextContents(), ['<i>phone</i>', 'box (localhost)']);
        await page.locator('.device-row[data-id="k-me"] .btn').click();
        assert.equal(await page.locator('.dialog p').textContent(), 'Sign out this device? It signs you out here.');
        await page.locator('.dialog .btn.danger').click();
        assert.deepEqual((await svc.awaited('POST /accesskeys/revoke')).map((r) => r.body), [{id: 'k-me'}]);
        await sleep(300);
        assert.equal(await page.evaluate(() => __fb.quit), false);
        assert.equal((await p.calls('SaveSharedAccountKey')).length, 0);
        answer();
        await until(page, () => __fb.quit);
        assert.deepEqual(await p.calls('SaveSharedAccountKey'), [['']]);
        assert.equal((await p.calls('RelaunchToLogin')).length, 1);
        assert.deepEqual(await keysLeft(page), []);
      },
    );
  });

  test('settings: a stored size comes back inside 10..28; 28 and + stays 28; a region pick applies it with SetRegion', () =>
    withPage(
      {answers: signedIn(), storage: stored},
      (svc) => svc.setConfig({servers: {value: JSON.stringify([{id: 'auto'}, {id: 'us', relay: 'wss://relay-us.example/relay', stun: 'stun-us.example:3478'}])}}),
      async ({p, page}) => {
        await until(page, () => __fb.callsOf('SetRegion').length === 2);
        await openDrawer(page);
        await page.locator('[data-entry="settings"]').click();
        await until(page, () => document.querySelector('.drawer.settings'));
        assert.equal(await page.locator('.set-size').textContent(), '28');
        await page.locator('[data-size="up"]').click();
        assert.equal(await page.locator('.set-size').textContent(), '28');
        await page.locator('[data-size="down"]').click();
        assert.equal(JSON.parse(await p.storage('kx_settings')).fontSize, 27);
        await page.locator('[data-scheme="nord"]').click();
        assert.equal(JSON.parse(await p.storage('kx_settings')).schemeKey, 'nord');
        await page.locator('[data-card="server"]').click();
        await page.locator('[data-region="us"]').click();
        assert.deepEqual((await p.calls('SetRegion')).at(-1), ['wss://relay-us.example/relay', 'stun-us.example:3478']);
        assert.equal(await p.storage('kx_server_id'), 'us');
        assert.equal(await page.locator('.drawer').count(), 0);
        const changes = (await p.calls('TrackEvent')).filter(([n]) => n === 'setting_change').map(([, v]) => JSON.parse(v));
        assert.deepEqual(changes, [{key: 'font_size', to: 27}, {key: 'theme', to: 'nord'}, {key: 'region', to: 'us'}]);
      },
    ));

  test('feedback: newest first as text, read once shown; the 501st character is refused, above 450 warns', () =>
    withPage(
      {answers: signedIn(), storage: stored},
      (svc) => svc.setState({unreadCount: 2, feedback: [
        {sender: 'team', text: '<script>window.__pwned=1</script>', createdAt: Date.now() - 1000},
        {sender: 'user', text: 'first', createdAt: Date.now() - 5000},
      ]}),
      async ({svc, page}) => {
        await openDrawer(page);
        await page.locator('[data-entry="feedback"]').click();
        await until(page, () => document.querySelectorAll('.fb-card').length === 2);
        assert.deepEqual(await page.locator('.fb-text').allTextContents(), ['<script>window.__pwned=1</script>', 'first']);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.drawer script').length), 0);
        await until(page, () => __hvTest.state.feedbackUnread === 0);
        assert.equal((await svc.awaited('POST /feedback/read')).length, 1);
        await page.locator('.drawer.feedback .btn.primary').click();
        await page.locator('.fb-area').fill('x'.repeat(451));
        assert.equal(await page.locator('.fb-count').getAttribute('class'), 'fb-count warn');
        await page.locator('.fb-area').fill('y'.repeat(500));
        await page.locator('.fb-area').press('End');
        await page.keyboard.type('z');
        assert.equal((await page.locator('.fb-area').inputValue()).length, 500);
        assert.equal(await page.locator('.fb-count').textContent(), '500 / 500');
        await page.locator('.dialog .btn.primary').click();
        await until(page, () => document.querySelectorAll('.fb-card').length === 3);
        assert.equal((await svc.requests('POST /feedback'))[0].body.text, 'y'.repeat(500));
      },
    ));
});

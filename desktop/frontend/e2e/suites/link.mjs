// What a remote tab shows of its link: overlays, the relay link, the relay banner and the direct
// setup dialog.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, b64, emit, remoteHost, signedIn, until, withPage} from '../lib/helpers.mjs';

const host = {hostId: 'h-far', token: 'ct-far', pubKey: 'PUBKEY', name: 'far', os: 'linux'};
const openRemote = (page) => page.evaluate((h) => __hvTest.openRemote({host: h, shell: 'bash', title: 'R'}), host);

// A remote tab, connected over the relay once the host list is in.
async function onRelay(page, p) {
  await until(page, () => __hvTest.state.homeLoaded);
  await openRemote(page);
  await until(page, () => __hvTest.tab().attached);
  await until(page, () => __fb.callsOf('IsVpnActive').length);
}

describe('link state', {concurrency: PARALLEL}, () => {
  test('a hung connect: the relay link at 60 s, even after the loader gave up; it hands over the pending key', () =>
    withPage({answers: signedIn({OpenRemoteSession: {hold: true}}), clock: true}, null, async ({p, page}) => {
      await openRemote(page);
      await until(page, () => __fb.heldCount('OpenRemoteSession'));
      const connKey = (await p.calls('OpenRemoteSession'))[0][0];
      await page.clock.runFor(59000);
      assert.equal(await page.locator('.relay-link').count(), 0);
      await page.clock.runFor(1500);
      await page.locator('.loader .relay-link').click();
      assert.deepEqual(await p.calls('UseRelayNow'), [[connKey]]);
      assert.equal(await page.locator('.relay-link').count(), 0);
      assert.ok((await p.calls('TrackEvent')).some(([n]) => n === 'use_relay_click'));
    }));

  for (const [what, answers, listed, text, button] of [
    ['a VPN: its text and Try Direct, never the dialog', {IsVpnActive: {value: true}}, {directPublic: 'cone'},
      'Connected via Relay: a VPN blocks the direct link. Turn it off for a direct connection.', 'Try Direct'],
    ['a published port: its text and Enable Direct', {}, {directPublic: 'cone', directPort: 41800},
      'Connected via Relay. Open UDP port 41800 on the host for a direct link.', 'Enable Direct'],
    ['a host behind NAT: the plain text', {}, {directPublic: 'nated'}, 'Connected via Relay', 'Try Direct'],
  ]) {
    test('relay banner with ' + what, () =>
      withPage({answers: signedIn({OpenRemoteSession: {value: 'R-1'}, ...answers})}, (svc) => svc.setHosts([remoteHost(listed)]),
        async ({p, page}) => {
          await onRelay(page, p);
          await until(page, () => document.querySelector('.relay-banner'));
          assert.equal(await page.locator('.relay-banner .banner-text').textContent(), text);
          assert.equal(await page.locator('.relay-banner .banner-btn').textContent(), button);
        }));
  }

  test('Try Direct: disabled for 22 s while on the relay; the closed banner stays closed', () =>
    withPage({answers: signedIn({OpenRemoteSession: {value: 'R-2'}}), clock: true}, null, async ({p, page}) => {
      await onRelay(page, p);
      await until(page, () => document.querySelector('.relay-banner'));
      await emit(page, 'term:out:R-2', b64('$ '));
      await page.clock.runFor(200);
      assert.equal(await page.evaluate(() => __hvTest.tab().loader), false);
      const btn = page.locator('.relay-banner .banner-btn');
      await btn.click();
      assert.deepEqual(await p.calls('TryUpgradeP2p'), [['R-2']]);
      assert.equal(await btn.isDisabled(), true);
      await page.clock.runFor(21000);
      assert.equal(await btn.isDisabled(), true);
      await page.clock.runFor(1500);
      assert.equal(await btn.isDisabled(), false);
      await page.locator('.relay-banner .banner-close').click();
      await emit(page, 'term:link:R-2', 'direct');
      await emit(page, 'term:link:R-2', 'relay');
      await page.clock.runFor(100);
      assert.equal(await page.locator('.relay-banner').count(), 0);
    }));

  test('the direct setup dialog probes at once (IPv6 address unbracketed); reachable offers reconnect', () =>
    withPage(
      {answers: signedIn({OpenRemoteSession: {value: 'R-3'}, ProbeDirectPort: {value: true}})},
      (svc) => svc.setHosts([remoteHost({directPublic: 'direct', directPort: 41800, publicAddr: '[2001:db8::1]:41800'})]),
      async ({p, page}) => {
        await onRelay(page, p);
        // The session's first output takes the loader, which covers the banner, away.
        await emit(page, 'term:out:R-3', b64('$ '));
        await until(page, () => !__hvTest.tab().loader && document.querySelector('.relay-banner .banner-btn'));
        await page.locator('.relay-banner .banner-btn').click();
        await until(page, () => document.querySelector('.direct-status.ok'));
        assert.deepEqual(await p.calls('ProbeDirectPort'), [['2001:db8::1', 41800]]);
        assert.equal(await page.locator('.dialog h3').textContent(), 'Direct Connection');
        assert.equal(await page.locator('.direct-status').textContent(), '✓ UDP 41800 is reachable');
        await page.locator('.dialog .btn.primary').click();
        assert.deepEqual(await p.calls('TryUpgradeP2p'), [['R-3']]);
        assert.ok((await p.calls('TrackEvent')).some(([n, props]) => n === 'p2p_upgrade' && props === '{"via":"setup"}'));
        assert.equal(await page.locator('.dialog').count(), 0);
      },
    ));

  test('two takeovers show one overlay; its click reconnects', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}})}, null, async ({p, page}) => {
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
      await until(page, () => __hvTest.tab().attached);
      await emit(page, 'term:kicked:L-1', '');
      await emit(page, 'term:kicked:L-1', '');
      assert.equal(await page.locator('.term-overlay.kicked').count(), 1);
      assert.equal((await p.calls('TrackEvent')).filter(([n]) => n === 'kicked_shown').length, 1);
      await page.locator('.term-overlay.kicked').click();
      await until(page, () => __hvTest.tab().attached);
      assert.equal((await p.calls('OpenSession')).length, 2);
      assert.equal(await page.locator('.term-overlay').count(), 0);
    }));
});

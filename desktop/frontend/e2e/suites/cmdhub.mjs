// The command hub: the key bar under a terminal and the hub kept in step with the account.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, b64, signedIn, until, withPage} from '../lib/helpers.mjs';

const account = {kx_account: {token: 'key-1', email: 'me@example.com'}};

describe('command hub', {concurrency: PARALLEL}, () => {
  test('a fresh profile with chub_vis_default=1: only the default group on the key bar; a chip sends its bytes; the hub goes up', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-1'}}), storage: {...account, chub_vis_default: '1'}}, null, async ({p, svc, page}) => {
      await until(page, () => __hvTest.state.homeLoaded);
      await page.evaluate(() => __hvTest.openLocal({shell: 'bash', title: 'Work'}));
      await until(page, () => __hvTest.tab().attached);
      assert.deepEqual(await page.locator('.keybar-chip').allTextContents(), ['Esc', 'Tab', '^C', '↑', '↓', 'Enter']);
      const bar = await page.locator('.keybar').boundingBox();
      const term = await page.locator('.tab-page:not([hidden]) .term-host').boundingBox();
      const pageBox = await page.locator('.tab-page:not([hidden])').boundingBox();
      assert.equal(bar.height, 36);
      assert.equal(Math.round(pageBox.y + pageBox.height - (term.y + term.height)), 52);
      await page.locator('.keybar-chip', {hasText: 'Enter'}).click();
      await page.locator('.keybar-chip', {hasText: '↑'}).click();
      assert.deepEqual(await p.calls('SendInput'), [['L-1', b64('\r')], ['L-1', b64('\x1b[A')]]);
      const [up] = await svc.awaited('POST /account/commands');
      assert.deepEqual(up.body.commands.groups.map((g) => g.id), ['default', 'vibecoding']);
      assert.equal(up.body.commands.account, 'me@example.com');
    }));

  test('a newer hub of the account replaces ours, with the missing presets back in front', () =>
    withPage(
      {answers: signedIn(), storage: {...account, chub_v1: {updatedAt: 5, account: 'me@example.com', groups: []}}},
      (svc) => svc.setState({commands: {updatedAt: Date.now(), groups: [
        {id: 'default', name: 'Mine', visible: true, commands: [{id: 'builtin:esc', label: 'Esc', text: '', enter: false}]},
        {id: 'g1', name: 'deploy', visible: true, commands: [{id: 'k1', label: '<b>go</b>', text: 'make deploy', enter: true}]},
      ]}}),
      async ({svc, page}) => {
        await until(page, () => JSON.parse(localStorage.getItem('chub_v1')).groups.length === 3);
        const hub = JSON.parse(await page.evaluate(() => localStorage.getItem('chub_v1')));
        assert.deepEqual(hub.groups.map((g) => [g.id, g.name]), [['vibecoding', 'Coding Agent'], ['default', 'Mine'], ['g1', 'deploy']]);
        assert.equal((await svc.requests('POST /account/commands')).length, 0);
        await page.locator('.account-btn').click();
        await page.locator('[data-entry="commands"]').click();
        await page.locator('.chub-card[data-group="g1"] .chub-caret').click();
        assert.equal(await page.locator('.chub-card[data-group="g1"] .chub-label').textContent(), '<b>go</b>');
        assert.equal(await page.locator('.chub-card b').count(), 0);
      },
    ));
});

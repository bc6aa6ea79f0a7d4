// Voice input with chromium's fake microphone (a WAV file) against the fake speech service.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, b64, signedIn, until, withPage} from '../lib/helpers.mjs';

async function speech(svc, script) {
  const res = await fetch(svc.url + '/__fake/speech', script ? {method: 'POST', body: JSON.stringify(script)} : {});
  assert.ok(res.ok);
  return res.json();
}

async function openTab(page) {
  await page.evaluate(() => __hvTest.openLocal({shell: 'bash'}));
  await until(page, () => __hvTest.tab().attached);
}

describe('voice input', {concurrency: PARALLEL}, () => {
  test('streams 4096-byte frames, then stop: the final text goes to the tab, then Enter', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-7'}})}, null, async ({p, svc, page}) => {
      await speech(svc, {key: 'key-1', script: 'final', partial: 'echo spo', text: 'echo spoken\x1b[201~'});
      await openTab(page);
      await page.locator('.tab-page:not([hidden]) .voice-btn').click();
      await until(page, () => document.querySelector('.voice-partial')?.textContent === 'echo spo');
      const seen = await speech(svc);
      assert.equal(seen.streams, 1);
      assert.ok(seen.frames.length >= 1 && seen.frames.every((n) => n === 4096), JSON.stringify(seen.frames));
      await page.locator('.voice-box .btn.primary').click();
      await until(page, () => __fb.callsOf('SendInput').length === 2);
      assert.deepEqual(await p.calls('SendInput'), [['L-7', b64('echo spoken[201~')], ['L-7', b64('\r')]]);
      const after = await speech(svc);
      assert.equal(after.stops, 1);
      assert.deepEqual(after.uploads, []);
      assert.equal(await page.locator('.voice-overlay').count(), 0);
      const voice = (await p.calls('TrackEvent')).filter(([n]) => n === 'voice').map(([, props]) => JSON.parse(props));
      assert.equal(voice.length, 1);
      assert.equal(voice[0].ok, 1);
    }));

  test('a stream that never answers: the recording is uploaded and its text shown for Send', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-8'}})}, null, async ({p, svc, page}) => {
      await speech(svc, {key: 'key-1', script: 'silent', upload: 'pwd'});
      await openTab(page);
      await page.locator('.tab-page:not([hidden]) .voice-btn').click();
      // The tone, then the pause: the recorder stops by itself and waits 4 s for a final text.
      await until(page, () => document.querySelector('.voice-result')?.textContent === 'pwd', null, {timeout: 20000});
      const seen = await speech(svc);
      assert.equal(seen.stops, 1);
      assert.equal(seen.uploads.length, 1);
      assert.equal(seen.uploads[0] % 2, 0);
      assert.ok(seen.uploads[0] >= seen.frames.reduce((a, n) => a + n, 0));
      await page.locator('.voice-box .btn.primary').click();
      await until(page, () => __fb.callsOf('SendInput').length === 2);
      assert.deepEqual(await p.calls('SendInput'), [['L-8', b64('pwd')], ['L-8', b64('\r')]]);
    }));

  test('voice_btn "0" hides the button', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-9'}}), storage: {voice_btn: '0'}}, null, async ({page}) => {
      await openTab(page);
      assert.equal(await page.locator('.tab-page:not([hidden]) .voice-btn').isHidden(), true);
    }));
});

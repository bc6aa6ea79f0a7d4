// Voice input with chromium's fake microphone (a WAV file) against the fake speech service.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {PARALLEL, b64, signedIn, until, withPage} from '../lib/helpers.mjs';

async function speech(svc, script) {
  const res = await fetch(svc.url + '/__fake/speech', script ? {method: 'POST', body: JSON.stringify(script)} : {});
  assert.ok(res.ok);
  return res.json();
}

// Keeps every microphone stream the page opens in window.__streams; while window.__holdMic is
// set, each waits for window.__releaseMic's next call before the page gets it.
const watchMicrophones = (page) =>
  page.addInitScript(() => {
    const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.__streams = [];
    window.__held = [];
    navigator.mediaDevices.getUserMedia = async (c) => {
      const s = await open(c);
      window.__streams.push(s);
      if (window.__holdMic) await new Promise((r) => window.__held.push(r));
      return s;
    };
  });
const liveTracks = (page) =>
  page.evaluate(() => __streams.map((s) => s.getAudioTracks().filter((t) => t.readyState === 'live').length));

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

  test('a retry while the microphone opens: the first one is closed when it comes, one records', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-10'}}), before: watchMicrophones}, null, async ({page}) => {
      await openTab(page);
      await page.evaluate(() => (window.__holdMic = true));
      await page.locator('.tab-page:not([hidden]) .voice-btn').click();
      await until(page, () => __held.length === 1);
      await page.locator('.voice-box .dialog-buttons .btn', {hasText: 'Retry'}).click();
      await until(page, () => __held.length === 2);
      // The retry's microphone first, then the one it replaced.
      await page.evaluate(() => (__held[1](), __held[0]()));
      await until(page, () => document.querySelector('.voice-time')?.textContent === '0:01');
      assert.deepEqual(await liveTracks(page), [0, 1]);
      await page.locator('.voice-box .dialog-buttons .btn', {hasText: 'Cancel'}).click();
      await until(page, () => __streams.every((s) => s.getAudioTracks().every((t) => t.readyState === 'ended')));
    }));

  test('a microphone lost while recording ends it with the error and releases it', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-11'}}), before: watchMicrophones}, null, async ({p, svc, page}) => {
      await speech(svc, {key: 'key-1', script: 'silent', upload: 'never'});
      await openTab(page);
      await page.locator('.tab-page:not([hidden]) .voice-btn').click();
      await until(page, () => __streams.length === 1 && document.querySelector('.voice-time')?.textContent !== '0:00');
      // What the browser does when the device goes away.
      await page.evaluate(() => __streams[0].getAudioTracks()[0].dispatchEvent(new Event('ended')));
      await until(page, () => document.querySelector('.voice-error')?.textContent === 'Mic access failed: microphone disconnected');
      assert.deepEqual(await liveTracks(page), [0]);
      const voice = (await p.calls('TrackEvent')).filter(([n]) => n === 'voice').map(([, props]) => JSON.parse(props));
      assert.deepEqual(voice.map((v) => v.ok), [0]);
      assert.deepEqual((await speech(svc)).uploads, []);
    }));

  test('voice_btn "0" hides the button', () =>
    withPage({answers: signedIn({OpenSession: {value: 'L-9'}}), storage: {voice_btn: '0'}}, null, async ({page}) => {
      await openTab(page);
      assert.equal(await page.locator('.tab-page:not([hidden]) .voice-btn').isHidden(), true);
    }));
});

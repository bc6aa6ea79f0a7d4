// One Debian chromium for every browser test (never a downloaded browser), a loopback server
// for the built page, and a fresh context per test with the fake binding in it. Nothing leaves
// the machine: the host resolver knows no names and the context aborts every request that is
// not to 127.0.0.1.
import {createServer} from 'node:http';
import {mkdtempSync, readFileSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {extname, join, dirname, normalize} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

import {fakeBindingScript} from './fake_binding.js';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.HV_WEBUI_DIST || join(here, '../../dist');
export const ARTIFACTS = process.env.HV_ARTIFACT_DIR || join(here, '../../test-artifacts');
export const CHROMIUM = process.env.HV_CHROMIUM || '/usr/bin/chromium';

// The microphone is a WAV file: 16 kHz mono, a second of tone, then three seconds of silence
// (chromium plays it in a loop).
export const FAKE_MIC = join(mkdtempSync(join(tmpdir(), 'hv-mic-')), 'mic.wav');
writeFileSync(FAKE_MIC, wav(16000, (i) => (i < 16000 ? 0.5 * Math.sin((2 * Math.PI * 440 * i) / 16000) : 0), 4 * 16000));

function wav(rate, sample, n) {
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(sample(i) * 32767), 44 + i * 2);
  return b;
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  '--use-file-for-fake-audio-capture=' + FAKE_MIC,
];

let launched = null;

// Playwright starts chromium with a fresh --user-data-dir of its own and removes it at close.
export function browser() {
  if (!launched) launched = chromium.launch({executablePath: CHROMIUM, args: CHROMIUM_ARGS});
  return launched;
}

export async function closeBrowser() {
  if (launched) await (await launched).close();
  launched = null;
}

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.ttf': 'font/ttf'};

// Serves the built page; returns its base URL.
let distServer = null;
export function serveDist() {
  if (!distServer) {
    distServer = new Promise((resolve) => {
      const s = createServer((req, res) => {
        const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
        try {
          const body = readFileSync(join(DIST, path === '/' ? 'index.html' : path));
          res.writeHead(200, {'Content-Type': TYPES[extname(path)] || 'application/octet-stream', 'Cache-Control': 'no-store'});
          res.end(body);
        } catch {
          res.writeHead(404);
          res.end();
        }
      });
      s.listen(0, '127.0.0.1', () => resolve({url: `http://127.0.0.1:${s.address().port}`, server: s}));
    });
  }
  return distServer.then((d) => d.url);
}

export async function stopDist() {
  if (distServer) (await distServer).server.close();
  distServer = null;
}

// A page of the web interface against the fake binding.
//   answers, env: the fake binding's; storage: localStorage before the page runs;
//   clock: true (now) or a time in ms: fake time that moves only by page.clock calls;
//   before(page): more init scripts.
export async function openPage({answers = {}, env = {}, storage = {}, clock, clipboard, before, viewport} = {}) {
  const b = await browser();
  const context = await b.newContext({viewport: viewport || {width: 1100, height: 716}});
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]).*/, (r) => r.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The terminals draw with canvas unless a test asks for the timed choice (env.test {}): timing
  // WebGL drawn in software costs seconds of processor time in every page.
  await page.addInitScript(fakeBindingScript({answers, env: {test: {renderer: 'canvas'}, ...env}, clipboard}));
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }, storage);
  if (before) await before(page);
  if (clock !== undefined) {
    // Fake time that moves only when the test says so. It runs from `t` until paused, so the pause
    // is a second ahead of where it has got to, however slow the install was.
    const start = Date.now();
    const t = clock === true ? start : clock;
    await page.clock.install({time: t});
    await page.clock.pauseAt(t + (Date.now() - start) + 1000);
  }
  await page.goto((await serveDist()) + '/index.html');
  await page.waitForFunction(() => window.__hvTest);
  return {
    page,
    errors,
    close: () => context.close(),
    fb: (fn, arg) => page.evaluate(fn, arg),
    calls: (method) => page.evaluate((m) => __fb.callsOf(m), method),
    violations: () => page.evaluate(() => __fb.violations),
    storage: (key) => page.evaluate((k) => localStorage.getItem(k), key),
  };
}

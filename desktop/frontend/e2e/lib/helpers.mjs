// Small helpers for the browser tests.
import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {availableParallelism} from 'node:os';
import {join} from 'node:path';
import {ARTIFACTS, openPage} from './browser.mjs';
import {startFakeControl} from './hvfake.mjs';

// Cases run side by side within a suite, a few at a time and no more than the cores: each page
// renders in software.
export const PARALLEL = Math.min(3, availableParallelism());

export const b64 = (x) => Buffer.from(x).toString('base64');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn in the page (real time, so it works under page.clock) until it returns truthy. The
// default limit leaves room for a loaded two-core machine.
export async function until(page, fn, arg, {timeout = 15000, what = String(fn)} = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > deadline) assert.fail('timed out: ' + what);
    await sleep(25);
  }
}

export const emit = (page, name, value) => page.evaluate(([n, v]) => __fb.emit(n, v), [name, value]);

// The same signed-in start-up for most tests.
export const signedIn = (extra = {}) => ({
  SharedAccountKey: {value: 'key-1'},
  Hostname: {value: 'box'},
  GOOS: {value: 'linux'},
  LocalHostID: {value: 'h-local'},
  ...extra,
});

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, {recursive: true});
  await page.screenshot({path: join(ARTIFACTS, name)});
}

export const remoteHost = (over = {}) => ({
  hostId: 'h-far',
  name: 'far',
  os: 'linux',
  online: true,
  token: 'ct-far',
  pubKey: 'PUBKEY',
  directPort: 41800,
  directPublic: 'nated',
  publicAddr: '203.0.113.5:41800',
  sessions: [],
  ...over,
});

// Runs fn({p, svc, page}) against a page of its own and a control service of its own;
// setup(svc) prepares the service before the page starts. Checks the binding's contract after.
export async function withPage(opts, setup, fn) {
  const svc = await startFakeControl();
  if (setup) await setup(svc);
  let p;
  try {
    p = await openPage({...opts, env: {controlBase: svc.url, ...(opts.env || {})}});
    await fn({p, svc, page: p.page});
    assert.deepEqual(await p.violations(), []);
    assert.deepEqual(p.errors, []);
  } finally {
    if (p) await p.close();
    await svc.close();
  }
}

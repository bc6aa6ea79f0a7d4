import {describe, expect, test} from 'vitest';
import {emptyCache, fetchConfig} from '../src/config.js';
import {makeService} from '../src/service.js';

// A service that takes the request and never answers: only an abort ends the wait, as in a browser.
const aborted = (signal) =>
  new Promise((_, reject) => signal && signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
const silent = (url, init) => aborted(init.signal);
// One that sends the headers and never the body.
const headersOnly = async (url, init) => ({status: 200, ok: true, headers: {get: () => null}, json: () => aborted(init.signal)});

describe('every request to the service has a time limit', () => {
  test.each([
    ['no answer at all', silent],
    ['headers without a body', headersOnly],
  ])('%s: a read fails as no answer', async (_, fetch) => {
    const svc = makeService({base: () => 'https://svc', token: () => 'k', fetch});
    const started = Date.now();
    const failed = await svc.hosts({timeoutMs: 50}).catch((e) => e);
    expect([failed.message, failed.status]).toEqual(['no answer', 0]);
    expect(Date.now() - started).toBeLessThan(5000);
  });

  test.each([
    ['no answer at all', silent],
    ['headers without a body', headersOnly],
  ])('%s: the configuration fetch keeps the cache', async (_, fetch) => {
    const cache = {...emptyCache(), version: 4};
    expect(await fetchConfig(cache, {base: 'https://svc', force: true, fetch, timeoutMs: 50})).toBe(cache);
  });
});

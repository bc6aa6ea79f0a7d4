// The window's bridge script (internal/webwin/bridge/bridge.js) over a scripted transport.
import {afterEach, describe, expect, test, vi} from 'vitest';
import {loadBridge} from './lib/bridge.js';

const settled = () => new Promise((r) => setTimeout(r, 0));

describe('events nobody listens to yet', () => {
  test('reach the first listeners in the order they came, across names, before newer ones', async () => {
    const b = loadBridge();
    b.deliver(['term:link:s', 'relay'], ['term:out:s', 'A'], ['term:link:s', 'direct'], ['term:out:s', 'B'], ['other', 'x']);
    const seen = [];
    for (const kind of ['out', 'link', 'exit']) b.hv.on(`term:${kind}:s`, (v) => seen.push(kind + ' ' + v));
    b.deliver(['term:out:s', 'C']);
    b.deliver(['term:exit:s', '']);
    await settled();
    expect(seen).toEqual(['link relay', 'out A', 'link direct', 'out B', 'out C', 'exit ']);
  });

  test('a listener added by a listener gets its kept events before a later event of the same batch', async () => {
    const b = loadBridge();
    b.deliver(['b', '1']);
    const seen = [];
    b.hv.on('a', () => b.hv.on('b', (v) => seen.push(v)));
    b.deliver(['a', ''], ['b', '2']);
    await settled();
    expect(seen).toEqual(['1', '2']);
  });

  test('are kept up to 8 Mi characters per name, the oldest dropped first', async () => {
    const b = loadBridge();
    const big = 'x'.repeat(3 << 20);
    b.deliver(['n', big + '1'], ['n', big + '2'], ['n', big + '3']);
    const seen = [];
    b.hv.on('n', (v) => seen.push(v.slice(-1)));
    await settled();
    expect(seen).toEqual(['2', '3']);
  });

  test('are kept for at most 64 names, the oldest name dropped first', async () => {
    const b = loadBridge();
    for (let i = 0; i < 65; i++) b.deliver(['n' + i, String(i)]);
    const seen = [];
    for (const name of ['n0', 'n1', 'n64']) b.hv.on(name, (v) => seen.push(v));
    await settled();
    expect(seen).toEqual(['1', '64']);
  });

  test('discard forgets what was kept; later events are kept again', async () => {
    const b = loadBridge();
    b.deliver(['term:exit:s', 'old']);
    b.hv.discard('term:exit:s');
    b.deliver(['term:exit:s', 'new']);
    const seen = [];
    b.hv.on('term:exit:s', (v) => seen.push(v));
    await settled();
    expect(seen).toEqual(['new']);
  });

  test('after the last listener leaves, events are kept for the next one', async () => {
    const b = loadBridge();
    const first = [];
    const off = b.hv.on('e', (v) => first.push(v));
    b.deliver(['e', '1']);
    off();
    b.deliver(['e', '2']);
    const second = [];
    b.hv.on('e', (v) => second.push(v));
    await settled();
    expect([first, second]).toEqual([['1'], ['2']]);
  });
});

describe('a listener that throws', () => {
  afterEach(() => vi.restoreAllMocks());

  test('is reported with its error, and the other listeners still get the event', () => {
    const b = loadBridge();
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    const reported = [];
    b.win.addEventListener('error', (e) => reported.push(e.error));
    const boom = new TypeError('bad output');
    const seen = [];
    b.hv.on('e', () => {
      throw boom;
    });
    b.hv.on('e', (v) => seen.push(v));
    expect(() => b.deliver(['e', 'v'])).not.toThrow();
    expect(seen).toEqual(['v']);
    expect(reported).toEqual([boom]);
    expect(console).toHaveBeenCalledWith('hv: a listener of e failed:', boom);
  });
});

describe('calls', () => {
  test.each([
    [{ok: true, value: 'sid-1'}, {value: 'sid-1'}],
    [{ok: true}, {value: null}],
    [{ok: false, error: 'session-gone'}, {error: 'session-gone'}],
    [undefined, {error: 'no reply'}],
  ])('answer %j', async (reply, want) => {
    const b = loadBridge(() => reply);
    const got = await b.hv.call('OpenSession', ['', 'sh', '', 80, 24]).then((value) => ({value}), (e) => ({error: e.message}));
    expect(got).toEqual(want);
    expect(b.sent.slice(-1)).toEqual([{method: 'OpenSession', args: ['', 'sh', '', 80, 24]}]);
  });
});

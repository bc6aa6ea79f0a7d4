// A tab's link against the window's bridge and a real terminal emulator: acknowledgements of
// parsed output, and the order of input.
import {Terminal} from '@xterm/xterm';
import {afterEach, beforeEach, describe, expect, test, vi} from 'vitest';
import {ACK_AT, Link} from '../src/tabs/link.js';
import {loadBridge} from './lib/bridge.js';

// No canvas here (the renderers probe for one as they load); the emulator parses all the same.
vi.hoisted(() => (HTMLCanvasElement.prototype.getContext = () => null));

let bridge;
const callsOf = (method) => bridge.sent.filter((m) => m.method === method).map((m) => m.args);
const chunk = (n) => Buffer.alloc(n, 'x').toString('base64');

beforeEach(() => {
  vi.useFakeTimers();
  bridge = loadBridge();
  window.hv = bridge.hv;
});
afterEach(() => vi.useRealTimers());

function attached(kind = 'local') {
  const tab = {kind, sid: 's', term: new Terminal({allowProposedApi: true})};
  const link = new Link(tab);
  link.attach('s', {cols: 80, rows: 24}, {});
  return {tab, link};
}

describe('acknowledgements', () => {
  test('a flood is acknowledged in batches of ACK_AT bytes once parsed, the rest after a moment', async () => {
    attached();
    for (let i = 0; i < 40; i++) bridge.deliver(['term:out:s', chunk(8192)]);
    expect(callsOf('AckOutput')).toEqual([]);
    await vi.runAllTimersAsync();
    expect(callsOf('AckOutput')).toEqual([['s', ACK_AT], ['s', ACK_AT], ['s', 40 * 8192 - 2 * ACK_AT]]);
  });

  test('a trickle is acknowledged together', async () => {
    attached();
    for (const n of [100, 1, 4000]) bridge.deliver(['term:out:s', chunk(n)]);
    await vi.runAllTimersAsync();
    expect(callsOf('AckOutput')).toEqual([['s', 4101]]);
  });

  test('a link that goes acknowledges what is not parsed yet, once', async () => {
    const {link} = attached();
    for (let i = 0; i < 10; i++) bridge.deliver(['term:out:s', chunk(8192)]);
    await Promise.resolve();
    link.dispose();
    expect(callsOf('AckOutput')).toEqual([['s', 81920]]);
    await vi.runAllTimersAsync();
    link.dispose();
    expect(callsOf('AckOutput')).toEqual([['s', 81920]]);
  });

  test('lines the page writes itself and screen resets are not counted', async () => {
    const {tab} = attached('remote');
    bridge.deliver(['term:link:s', 'relay'], ['term:out:s', chunk(10)], ['term:link:s', 'direct'], ['term:out:s', chunk(20)]);
    tab.term.write('\r\n[page line]\r\n');
    await vi.runAllTimersAsync();
    expect(callsOf('AckOutput')).toEqual([['s', 30]]);
  });
});

describe('input order', () => {
  test('input and sizes wait behind a held paste, then leave in the order they came', async () => {
    const {link} = attached('remote');
    const fill = link.hold();
    link.input('a2V5');
    link.resize(100, 30);
    link.resize(100, 30);
    expect(bridge.sent.filter((m) => m.method !== 'AckOutput')).toEqual([{ready: true}]);
    fill(['cGFzdGU=']);
    const sent = bridge.sent.filter((m) => m.method).map((m) => [m.method, ...m.args]);
    expect(sent).toEqual([
      ['SendRemoteInput', 's', 'cGFzdGU='],
      ['SendRemoteInput', 's', 'a2V5'],
      ['ResizeRemoteSession', 's', 100, 30],
    ]);
  });

  test.each([
    ['local', 'Resize'],
    ['remote', 'ResizeRemoteSession'],
  ])('a %s session is given the size the emulator was fitted to while it opened', (kind, method) => {
    const tab = {kind, sid: 's', term: new Terminal({allowProposedApi: true, cols: 80, rows: 24})};
    const link = new Link(tab);
    tab.term.resize(100, 30);
    link.attach('s', {cols: 80, rows: 24}, {});
    link.attach('s', {cols: 100, rows: 30}, {});
    expect(callsOf(method)).toEqual([['s', 100, 30]]);
  });
});

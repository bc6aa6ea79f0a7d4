// A tab's terminal against the window's bridge: the session's replay is drawn but the queries in
// it are not answered; queries that arrive live are.
import {afterEach, beforeEach, describe, expect, test, vi} from 'vitest';
import {state} from '../src/state.js';
import {Link} from '../src/tabs/link.js';
import {createTerminal} from '../src/tabs/terminal.js';
import {loadBridge} from './lib/bridge.js';

// No canvas and no media queries here; the emulator opens and parses all the same.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = () => null;
  window.matchMedia = () => ({matches: false, addListener() {}, removeListener() {}});
});

let bridge;
const b64 = (s) => Buffer.from(s, 'latin1').toString('base64');
const typed = () => bridge.sent.filter((m) => /SendInput|SendRemoteInput/.test(m.method)).map((m) => Buffer.from(m.args[1], 'base64').toString());

beforeEach(() => {
  vi.useFakeTimers();
  bridge = loadBridge();
  window.hv = bridge.hv;
  state.settings = {fontKey: 'jetbrains', fontSize: 14, schemeKey: 'campbell'};
});
afterEach(() => vi.useRealTimers());

function attachedTab(kind = 'local') {
  const tab = {kind, sid: 's', attached: true, capture: null, replaying: false};
  createTerminal(tab);
  tab.term.open(document.body.appendChild(document.createElement('div')));
  tab.link = new Link(tab);
  tab.link.attach('s', {cols: 80, rows: 24}, {});
  return tab;
}

async function deliver(...events) {
  bridge.deliver(...events.map(([name, value]) => [name + 's', value]));
  await vi.runAllTimersAsync();
}

const line = (tab, y) => tab.term.buffer.active.getLine(y).translateToString(true);

// Each query the emulator answers, with the start of its answer.
const QUERIES = [
  ['cursor position', '\x1b[6n', '\x1b[1;'],
  ['status', '\x1b[5n', '\x1b[0n'],
  ['private cursor position', '\x1b[?6n', '\x1b[?1;'],
  ['primary attributes', '\x1b[c', '\x1b[?'],
  ['secondary attributes', '\x1b[>c', '\x1b[>'],
  ['mode', '\x1b[?2004$p', '\x1b[?2004;'],
  ['ansi mode', '\x1b[4$p', '\x1b[4;'],
  ['background colour', '\x1b]11;?\x07', '\x1b]11;rgb:'],
  ['palette colour', '\x1b]4;1;?\x07', '\x1b]4;1;rgb:'],
  ['status string', '\x1bP$qm\x1b\\', '\x1bP1$r'],
];

describe('replays', () => {
  test.each(QUERIES)('%s: unanswered in the replay, answered live', async (_, query, answer) => {
    const tab = attachedTab();
    await deliver(['term:out:', b64('old ' + query + 'text')], ['term:live:', '']);
    expect(typed()).toEqual([]);
    expect(line(tab, 0)).toBe('old text');
    await deliver(['term:out:', b64(query)]);
    expect(typed()).toHaveLength(1);
    expect(typed()[0].startsWith(answer)).toBe(true);
  });

  test('a replay cut inside a query is not completed by what comes live', async () => {
    const tab = attachedTab();
    await deliver(['term:out:', b64('$ \x1b[6')], ['term:live:', ''], ['term:out:', b64('n$ ')]);
    expect(typed()).toEqual([]);
    expect(line(tab, 0)).toBe('$ n$ ');
    await deliver(['term:out:', b64('\x1b]11;?')], ['term:out:', b64('\x07')]);
    expect(typed()).toHaveLength(1);
  });

  test('keys typed while a replay is drawn go out', async () => {
    const tab = attachedTab();
    bridge.deliver(['term:out:s', b64('\x1b[6n'.repeat(2000))]);
    tab.term.input('x');
    await deliver(['term:live:', '']);
    expect(typed()).toEqual(['x']);
  });

  test('every remote link starts with a replay: after an upgrade or a reconnect, too', async () => {
    const tab = attachedTab('remote');
    await deliver(['term:link:', 'relay'], ['term:out:', b64('ring\x1b[6n')], ['term:live:', ''], ['term:out:', b64('\x1b[c')]);
    expect(typed()).toHaveLength(1);
    await deliver(['term:link:', 'direct'], ['term:out:', b64('ring\x1b[6n\x1b[c')]);
    expect(typed()).toHaveLength(1);
    await deliver(['term:live:', ''], ['term:out:', b64('\x1b[6n')]);
    expect(typed()).toHaveLength(2);
    await deliver(['term:reconn:', ''], ['term:link:', 'direct'], ['term:out:', b64('ring again\x1b[6n')], ['term:live:', '']);
    expect(typed()).toHaveLength(2);
    expect(line(tab, 0)).toBe('ring again');
  });
});

// In-page measurements for the benchmark (test mode only): a local session's output rendered
// by the page against the same bytes written straight into a terminal, and keystroke-to-echo
// latency. Every run checks what it received: the tab's tap counts the bytes that reached the
// terminal's buffer, so output the terminal dropped shows as a loss.
import {Terminal} from '@xterm/xterm';
import {WebglAddon} from '@xterm/addon-webgl';
import {CanvasAddon} from '@xterm/addon-canvas';

import {call} from './bridge.js';
import {MarkedStream, terminalChunks} from './bench_data.js';
import {fontOf, themeOf} from './settings.js';
import {state} from './state.js';
import {openLocal} from './tabs/tabs.js';
import {textToBase64} from './tabs/bytes.js';

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const drained = (term) => new Promise((r) => term.write('', r));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(fn, ms, what) {
  const deadline = performance.now() + ms;
  while (!fn()) {
    if (performance.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

// A local tab with a shell at its prompt.
export async function openBenchTab(shell) {
  const tab = openLocal({shell, title: 'bench'});
  await until(() => tab.attached, 20000, 'the session');
  await sleep(500);
  return tab;
}

const send = (tab, text) => call('SendInput', tab.sid, textToBase64(text));

// `cat path` in the tab; resolves when the end marker is drawn.
export async function pageOutput(tab, path) {
  const stream = new MarkedStream();
  tab.tap = (bytes) => stream.feed(bytes);
  const t0 = performance.now();
  await send(tab, `cat ${path}\r`);
  await until(() => stream.done, 600000, 'the end marker');
  await drained(tab.term);
  await frame();
  const ms = performance.now() - t0;
  tab.tap = null;
  return {ms, bytes: stream.bytes, hash: stream.hash};
}

// How far the limit pass writes ahead of what the emulator has parsed.
const DIRECT_AHEAD = 4 << 20;

// The same bytes written straight into a terminal of the same size and renderer.
export async function directOutput(tab, totalBytes) {
  const el = document.createElement('div');
  el.style.cssText = `position:fixed;left:0;top:0;width:${tab.termEl.clientWidth}px;height:${tab.termEl.clientHeight}px;z-index:-1`;
  document.body.append(el);
  const s = state.settings;
  const term = new Terminal({fontFamily: fontOf(s), fontSize: s.fontSize, theme: themeOf(s), allowProposedApi: true});
  term.open(el);
  term.resize(tab.term.cols, tab.term.rows);
  if (tab.renderer === 'webgl') term.loadAddon(new WebglAddon());
  else if (tab.renderer === 'canvas') term.loadAddon(new CanvasAddon());
  const pieces = [];
  for (const c of terminalChunks(totalBytes, 32768)) pieces.push(c);
  const stream = new MarkedStream();
  const t0 = performance.now();
  // Bounded as the page's link is: xterm discards data beyond about 50 MB pending.
  let pending = 0;
  let resume = null;
  for (const p of pieces) {
    stream.feed(p);
    pending += p.length;
    term.write(p, () => {
      pending -= p.length;
      if (resume && pending <= DIRECT_AHEAD / 2) resume();
    });
    if (pending >= DIRECT_AHEAD) await new Promise((r) => (resume = r));
    resume = null;
  }
  await drained(term);
  await frame();
  const ms = performance.now() - t0;
  term.dispose();
  el.remove();
  return {ms, bytes: stream.bytes, hash: stream.hash};
}

// Keystrokes into `cat` (the terminal echoes them); milliseconds from each key to its echo drawn.
export async function echoLatency(tab, count) {
  await send(tab, 'cat\r');
  await sleep(300);
  const samples = [];
  for (let i = 0; i < count; i++) {
    const ch = String.fromCharCode(97 + (i % 26));
    let seen = false;
    tab.tap = (bytes) => {
      if (bytes.includes(ch.charCodeAt(0))) seen = true;
    };
    const t0 = performance.now();
    tab.term.input(ch, true);
    await until(() => seen, 5000, 'an echo');
    await drained(tab.term);
    await frame();
    samples.push(performance.now() - t0);
    tab.tap = null;
    await sleep(5);
  }
  await send(tab, '\x03');
  samples.sort((a, b) => a - b);
  const pick = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  return {count, p50: pick(0.5), p99: pick(0.99)};
}

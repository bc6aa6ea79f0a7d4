// In-page measurements for the benchmark (test mode only): a local session's output rendered
// by the page against the same bytes written straight into a terminal, key-to-echo-drawn latency
// and the interrupt of a flood. Every run checks what it received: the tab's tap sees the bytes at
// the emulator's write callback, so output the terminal dropped shows as a loss. Keys are keyboard
// events on the emulator's input element; a key's echo counts as drawn in the first animation
// frame after the write callback of its byte.
import {Terminal} from '@xterm/xterm';

import {call} from './bridge.js';
import {MarkedStream, terminalChunks} from './bench_data.js';
import {fontOf, themeOf} from './settings.js';
import {state} from './state.js';
import {loadRenderer} from './tabs/renderer.js';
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

// A local tab with a shell at its prompt, drawn by the page's renderer.
export async function openBenchTab(shell) {
  const tab = openLocal({shell, title: 'bench'});
  await until(() => tab.attached && tab.rendererLoaded, 20000, 'the session');
  await tab.rendererLoaded;
  await sleep(500);
  return tab;
}

const send = (tab, text) => call('SendInput', tab.sid, textToBase64(text));

// `cat path` in the tab; resolves when the end marker is drawn.
export async function pageOutput(tab, path) {
  const stream = new MarkedStream();
  tab.tap = (bytes) => stream.feed(bytes);
  const tasks = longTasks();
  const t0 = performance.now();
  await send(tab, `cat ${path}\r`);
  await until(() => stream.done, 600000, 'the end marker');
  await drained(tab.term);
  await frame();
  const ms = performance.now() - t0;
  tab.tap = null;
  return {ms, bytes: stream.bytes, hash: stream.hash, longTasks: tasks.stop()};
}

// Tasks over 50 ms while it runs, where the engine reports them (null where it does not).
function longTasks() {
  const seen = [];
  let observer = null;
  if (!(PerformanceObserver.supportedEntryTypes || []).includes('longtask')) return {stop: () => null};
  try {
    observer = new PerformanceObserver((list) => seen.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({type: 'longtask'});
  } catch {
    observer = null;
  }
  return {
    stop: () => {
      if (!observer) return null;
      observer.disconnect();
      return {count: seen.length, maxMs: seen.length ? Math.max(...seen) : 0};
    },
  };
}

// How far the limit pass writes ahead of what the emulator has parsed.
const DIRECT_AHEAD = 4 << 20;
// The sizes the limit passes write in: the page writes what each output event brings, and no one
// size parses fastest everywhere, so the limit is the fastest of them.
const DIRECT_PIECES = [16 << 10, 64 << 10, 256 << 10];

// The same bytes written straight into a terminal of the same size and renderer, once in pieces
// of each size: the fastest pass, or the first that lost or changed bytes.
export async function directOutput(tab, totalBytes) {
  let best = null;
  for (const size of DIRECT_PIECES) {
    const pass = await directPass(tab, totalBytes, size);
    if (best && (pass.bytes !== best.bytes || pass.hash !== best.hash)) return pass;
    if (!best || pass.ms < best.ms) best = pass;
  }
  return best;
}

async function directPass(tab, totalBytes, pieceBytes) {
  const el = document.createElement('div');
  el.style.cssText = `position:fixed;left:0;top:0;width:${tab.termEl.clientWidth}px;height:${tab.termEl.clientHeight}px;z-index:-1`;
  document.body.append(el);
  const s = state.settings;
  const term = new Terminal({fontFamily: fontOf(s), fontSize: s.fontSize, theme: themeOf(s), allowProposedApi: true});
  term.open(el);
  term.resize(tab.term.cols, tab.term.rows);
  loadRenderer(term, tab.renderer);
  const pieces = [];
  for (const c of terminalChunks(totalBytes, pieceBytes)) pieces.push(c);
  const stream = new MarkedStream();
  const t0 = performance.now();
  // Bounded as the page's link is: xterm discards data beyond about 50 MB pending.
  let pending = 0;
  let resume = null;
  for (const p of pieces) {
    pending += p.length;
    term.write(p, () => {
      stream.feed(p);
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

// A key as the keyboard gives it to the emulator's input element; answers when it was pressed.
const KEY_CODES = {c: 67};
function press(tab, key, ctrl = false) {
  const keyCode = KEY_CODES[key] || key.toUpperCase().charCodeAt(0);
  const e = new KeyboardEvent('keydown', {key, code: 'Key' + key.toUpperCase(), ctrlKey: ctrl, bubbles: true, cancelable: true});
  Object.defineProperty(e, 'keyCode', {get: () => keyCode});
  Object.defineProperty(e, 'which', {get: () => keyCode});
  const t = performance.now();
  tab.termEl.querySelector('textarea').dispatchEvent(e);
  return t;
}

const percentiles = (samples) => {
  const v = [...samples].sort((a, b) => a - b);
  const pick = (q) => (v.length ? v[Math.min(v.length - 1, Math.round(q * (v.length - 1)))] : 0);
  return {count: v.length, p50: pick(0.5), p99: pick(0.99), max: pick(1)};
};

// Keys typed `gap` ms apart into `cat` (the terminal echoes them), without waiting for their
// echoes; milliseconds from each key event to the frame after its echo's write callback. The
// echoed bytes must be the keys, in order, and nothing else.
export async function echoLatency(tab, count, gap = 30) {
  await send(tab, 'cat\r');
  await sleep(300);
  await drained(tab.term);
  const keyOf = (i) => String.fromCharCode(97 + (i % 26));
  const sent = [];
  const samples = [];
  const arrivals = []; // key to the echo reaching the page
  const parses = []; // key to the write callback
  let echoed = 0;
  let fault = '';
  tab.tap = (bytes, arrived) => {
    const first = echoed;
    const parsed = performance.now();
    for (const b of bytes) {
      if (echoed >= sent.length || b !== keyOf(echoed).charCodeAt(0)) {
        fault = fault || `byte ${b} where the echo of key ${echoed} was due`;
        continue;
      }
      arrivals[echoed] = arrived - sent[echoed];
      parses[echoed] = parsed - sent[echoed];
      echoed++;
    }
    const last = echoed;
    requestAnimationFrame(() => {
      const now = performance.now();
      for (let k = first; k < last; k++) samples[k] = now - sent[k];
    });
  };
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const wait = t0 + i * gap - performance.now();
    if (wait > 0) await sleep(wait);
    sent.push(press(tab, keyOf(i)));
  }
  await until(() => fault || samples.filter((x) => x !== undefined).length === count, 10000, 'the echoes');
  tab.tap = null;
  press(tab, 'c', true);
  await sleep(200);
  if (fault) throw new Error('echo: ' + fault);
  return {gap, ...percentiles(samples), arrived: percentiles(arrivals), parsed: percentiles(parses)};
}

// `yes` for floodMs, then Ctrl-C as a key: milliseconds from the key to the frame that shows the
// shell's prompt again, and the bytes that were still drawn after the key.
export async function interruptLatency(tab, floodMs) {
  const prompt = 'hv-bench-ready> ';
  const seen = matcher(prompt);
  tab.tap = (bytes) => seen.feed(bytes);
  await send(tab, `PS1='hv-bench''-ready> '\r`);
  await until(() => seen.count > 0, 10000, 'the prompt');
  await drained(tab.term);
  const flood = {bytes: 0};
  let key = 0;
  let after = 0;
  let shown = 0;
  tab.tap = (bytes) => {
    if (!key) return void (flood.bytes += bytes.length);
    after += bytes.length;
    if (seen.feed(bytes) && !shown) requestAnimationFrame(() => (shown = performance.now()));
  };
  seen.reset();
  await send(tab, 'yes\r');
  await sleep(floodMs);
  key = press(tab, 'c', true);
  await until(() => shown, 120000, 'the prompt after Ctrl-C');
  tab.tap = null;
  return {floodMs, floodBytes: flood.bytes, ms: shown - key, bytesAfter: after};
}

// Counts the occurrences of `text` in a byte stream fed in pieces.
function matcher(text) {
  const want = new TextEncoder().encode(text);
  let at = 0;
  const m = {
    count: 0,
    reset: () => ((m.count = 0), (at = 0)),
    feed: (bytes) => {
      const before = m.count;
      for (const b of bytes) {
        at = b === want[at] ? at + 1 : b === want[0] ? 1 : 0;
        if (at === want.length) m.count++, (at = 0);
      }
      return m.count > before;
    },
  };
  return m;
}

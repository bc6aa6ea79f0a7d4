// The terminals' renderer, chosen once per page: WebGL, else canvas, else DOM, where WebGL counts
// as unavailable when it paints measurably slower than the next. WebGL drawn in software is much
// slower than canvas, and some engines' WebGL names no software renderer, so both are timed: the
// frames of a hidden terminal of each kind, the size of the window, that draws a little more in
// every frame, as typing does. The choice and its timings are logged.
import {CanvasAddon} from '@xterm/addon-canvas';
import {FitAddon} from '@xterm/addon-fit';
import {WebglAddon} from '@xterm/addon-webgl';
import {Terminal} from '@xterm/xterm';

import {log} from '../log.js';
import {fontOf, themeOf} from '../settings.js';
import {state} from '../state.js';

const FRAMES = 12;
// Measurably slower: by more than a quarter and these milliseconds.
const SLOWER_BY = 1.25;
const SLOWER_MS = 2;

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

// Loads the renderer `kind` into an opened terminal; throws where it is unavailable.
export function loadRenderer(term, kind) {
  if (kind === 'webgl') {
    const webgl = new WebglAddon();
    term.loadAddon(webgl);
    webgl.onContextLoss(() => {
      log('WARN', 'webgl context lost');
      webgl.dispose();
    });
  } else if (kind === 'canvas') {
    term.loadAddon(new CanvasAddon());
  }
}

// A screen of coloured text.
function screenful() {
  let s = '';
  for (let row = 0; row < 40; row++) s += `\r\n\x1b[3${row % 8}m${String(row).padStart(6)} ` + 'abcdefghij'.repeat(9);
  return s;
}

// The context a renderer draws with; a terminal that failed to load one and is disposed at once
// trips over its own timers.
const CONTEXTS = {webgl: 'webgl2', canvas: '2d'};

// Milliseconds a frame takes while every frame shows a few more characters (the mean of FRAMES,
// after a screenful); Infinity where the renderer does not load. Timing stops early once the mean
// is sure to exceed `limit` (WebGL drawn in software takes whole processors for each frame).
async function paintTime(kind, limit = Infinity) {
  if (CONTEXTS[kind] && !document.createElement('canvas').getContext(CONTEXTS[kind])) return Infinity;
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:-1;pointer-events:none';
  document.body.append(el);
  const s = state.settings || {};
  const term = new Terminal({fontFamily: fontOf(s), fontSize: s.fontSize, theme: themeOf(s), allowProposedApi: true});
  try {
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    fit.fit();
    loadRenderer(term, kind);
    await new Promise((r) => term.write(screenful(), r));
    await frame();
    await frame();
    const t0 = performance.now();
    for (let i = 0; i < FRAMES; i++) {
      await new Promise((r) => term.write(String.fromCharCode(97 + i) + ' ', r));
      await frame();
      const spent = performance.now() - t0;
      if (spent > limit * FRAMES) return spent / (i + 1);
    }
    return (performance.now() - t0) / FRAMES;
  } catch {
    return Infinity;
  } finally {
    term.dispose();
    el.remove();
  }
}

// WebGL where it loads and is not measurably slower than the next renderer that loads, else that
// one. times: milliseconds by renderer, Infinity where it did not load (DOM always loads).
export function pick(times) {
  const next = nextAfterWebgl(times);
  if (times.webgl !== Infinity && !(times.webgl > slowerThan(times[next]))) return 'webgl';
  return next;
}

const nextAfterWebgl = (times) => (times.canvas !== Infinity ? 'canvas' : 'dom');
// A frame time measurably slower than `ms`.
const slowerThan = (ms) => ms * SLOWER_BY + SLOWER_MS;

let chosen = null;

// The renderer terminals load (a promise; the timing runs the first time it is asked).
export function renderer() {
  if (!chosen) chosen = measure();
  return chosen;
}

// Test mode: one renderer, untimed.
export function forceRenderer(kind) {
  chosen = Promise.resolve(kind);
}

// Times canvas, DOM when canvas does not load, then WebGL no longer than it takes to know that it
// is measurably slower.
async function measure() {
  const times = {canvas: await paintTime('canvas')};
  if (times.canvas === Infinity) times.dom = await paintTime('dom');
  times.webgl = await paintTime('webgl', slowerThan(times[nextAfterWebgl(times)]));
  const kind = pick(times);
  const shown = ['webgl', 'canvas', 'dom']
    .filter((k) => k in times)
    .map((k) => `${k} ${times[k] === Infinity ? 'unavailable' : times[k].toFixed(1) + ' ms'}`)
    .join(', ');
  log('INFO', `terminal renderers, a frame while typing: ${shown}; using ${kind}`);
  if (kind === 'dom' && times.webgl === Infinity && times.canvas === Infinity) log('WARN', 'webgl+canvas unavailable, using DOM');
  return kind;
}

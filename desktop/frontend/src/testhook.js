// Test mode only (the window's settings or the test runner name it): a hook that exposes the
// page's state and terminal text, and the unattended runs of the smoke test and the benchmark,
// which report through the desktop log; `renderer` names the terminals' renderer instead of the
// timed choice.
import * as bench from './bench.js';
import {env} from './bridge.js';
import {log} from './log.js';
import {notify} from './notify.js';
import {activeTab, state} from './state.js';
import {runSettings, runWizard} from './wizard_smoke.js';
import {forceRenderer} from './tabs/renderer.js';
import {activate, openLocal, openRemote} from './tabs/tabs.js';
import {openRecorder} from './voice/voice.js';

const settings = () => env().test || window.__HV_TEST__;

function screen(tab) {
  if (!tab) return [];
  const buf = tab.term.buffer.active;
  const lines = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i).translateToString(true));
  while (lines.length && !lines[lines.length - 1]) lines.pop();
  return lines;
}

const find = (key) => (key ? state.tabs.find((t) => t.key === key) : activeTab());

function snapshot(tab) {
  if (!tab) return null;
  const {key, kind, status, sid, attached, replaying, title, agentEvent, foregroundApp, renderer, direct, e2e, dormant, connKey} = tab;
  return {key, kind, status, sid, attached, replaying, title, agentEvent, foregroundApp, renderer, direct, e2e, dormant, connKey,
          overlays: Object.keys(tab.overlays), loader: !!tab.loader, banner: tab.banner ? tab.banner.textContent : ''};
}

export function installTestHook(started) {
  const cfg = settings();
  if (!cfg) return;
  window.__hvTest = {
    state,
    bench,
    started,
    screen: (key) => screen(find(key)),
    tab: (key) => snapshot(find(key)),
    tabs: () => state.tabs.map(snapshot),
    openLocal: (a) => openLocal(a).key,
    openRemote: (a) => openRemote(a).key,
    activate,
  };
  if (cfg.renderer) forceRenderer(cfg.renderer);
  if (cfg.openLocal) runSmoke(cfg.openLocal, cfg.voice);
  if (cfg.bench) runBench(cfg.bench);
  if (cfg.wizard) runWizard(cfg.wizard, started).then(logScreens, (e) => log('ERROR', 'test wizard failed', e));
  if (cfg.settings) runSettings(cfg.settings, started).catch((e) => log('ERROR', 'test settings failed', e));
  if (cfg.notify) notify(cfg.notify.title, cfg.notify.body, () => log('INFO', 'test notify click'));
  if (cfg.watch) watch(cfg.watch);
}

// For a test that drives the window with real input: logs where the first shown, enabled match
// of each of `where`'s selectors is (its centre in window pixels, or null) and each tab's state
// whenever they change, and every tab's screen once it is drawn.
function watch({where = []}) {
  const last = new Map();
  const screened = new WeakSet();
  const report = (what, text) => {
    if (last.get(what) === text) return;
    last.set(what, text);
    log('INFO', 'test ' + what + ' ' + text);
  };
  const centre = (sel) => {
    const el = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length && !e.disabled);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
  };
  setInterval(() => {
    for (const sel of where) report('where ' + sel, JSON.stringify(centre(sel)));
    for (const tab of state.tabs) {
      report('tab ' + tab.key, JSON.stringify(snapshot(tab)));
      if (!screened.has(tab)) screened.add(tab), logScreens(tab, true);
    }
  }, 100);
}

// Opens a local tab and logs its screen whenever it changes and output has paused; with `voice`,
// then records into it and presses Send once the speech service's partial text shows.
function runSmoke(shell, voice) {
  const tab = openLocal({shell, title: 'smoke'});
  if (voice) runVoice(tab);
  logScreens(tab);
}

// Logs the tab's screen whenever it changes and output (or, with `drawn`, drawing) has paused.
function logScreens(tab, drawn = false) {
  let last = '';
  let timer = 0;
  (drawn ? tab.term.onRender : tab.term.onWriteParsed)(() => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const text = JSON.stringify(screen(tab));
      if (text !== last) log('INFO', 'test screen ' + (last = text));
    }, 100);
  });
}

async function runVoice(tab) {
  while (!tab.attached) await new Promise((r) => setTimeout(r, 100));
  const recorder = openRecorder(tab, state.account ? state.account.token : '');
  const partial = () => document.querySelector('.voice-partial');
  while (!(partial() && partial().textContent)) await new Promise((r) => setTimeout(r, 100));
  log('INFO', 'test voice partial ' + partial().textContent);
  recorder.stop(true);
}

async function runBench(b) {
  try {
    const tab = await bench.openBenchTab(b.shell || 'bash');
    const page = await bench.pageOutput(tab, b.path);
    const direct = await bench.directOutput(tab, b.bytes);
    const echo = await bench.echoLatency(tab, b.keys || 300, b.gap || 30);
    const interrupt = await bench.interruptLatency(tab, b.floodMs || 3000);
    if (page.bytes !== direct.bytes || page.hash !== direct.hash) {
      log('ERROR', 'test bench failed', `lost data: the page's terminal took ${page.bytes} bytes hash ${page.hash}, expected ${direct.bytes} hash ${direct.hash}`);
      return;
    }
    log('INFO', 'test bench ' + JSON.stringify({renderer: tab.renderer, page, direct, echo, interrupt}));
  } catch (e) {
    log('ERROR', 'test bench failed', e);
  }
}

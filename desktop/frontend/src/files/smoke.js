// Test mode only ({"files": {...}} in the page's test settings): drives the file drawer in the
// real window and reports through the desktop log, for the window tests and the benchmark.
//   rel: the folder of this PC to list; views: files in it to show in turn (each for settleMs,
//   then holdMs after its line); download: one to save.
// Messages the viewed file posts to the window are logged.
import {call} from '../bridge.js';
import {log} from '../log.js';
import {download} from './transfers.js';
import {openViewer} from './viewer.js';

const until = async (cond, ms = 20000) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
};

export async function runFilesSmoke(cfg, {openFileDrawer, fileDrawerState}) {
  try {
    const t0 = performance.now();
    openFileDrawer('', '', 'smoke');
    await until(() => fileDrawerState() && fileDrawerState().root && !fileDrawerState().loading);
    const s = fileDrawerState();
    if (cfg.rel !== undefined) {
      // The limit: the backend's answer alone.
      const c0 = performance.now();
      await call('FilesList', '', s.root, cfg.rel);
      const callMs = performance.now() - c0;
      const t1 = performance.now();
      // The longest gap between frames while the listing is fetched and painted.
      let longest = 0;
      let last = performance.now();
      let watching = true;
      const tick = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (watching) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await lister(s, cfg.rel);
      const painted = await new Promise((r) => requestAnimationFrame(() => r(performance.now() - t1)));
      watching = false;
      const rows = ((s.listing && s.listing.entries) || []).length;
      log('INFO', 'test files list ' + JSON.stringify({err: s.listErr, rows, names: [...document.querySelectorAll('.files-name')].slice(0, 50).map((e) => e.textContent), ms: painted, callMs, longestFrameMs: longest, openMs: performance.now() - t0}));
    }
    // What a viewed file reports of itself (a hostile probe posts what it reached).
    window.addEventListener('message', (e) => log('INFO', 'test files message ' + JSON.stringify(e.data)));
    for (const name of cfg.views || []) {
      const rel = cfg.rel ? cfg.rel + '/' + name : name;
      const {frame} = openViewer('', s.root, rel, name);
      const opened = performance.now();
      await new Promise((r) => frame.addEventListener('load', r, {once: true}));
      const loadMs = performance.now() - opened;
      await new Promise((r) => setTimeout(r, cfg.settleMs || 1500));
      log('INFO', 'test files viewed ' + JSON.stringify({name, loadMs, src: frame.getAttribute('src'), sentinel: window.__hvSentinel || null}));
      if (cfg.holdMs) await new Promise((r) => setTimeout(r, cfg.holdMs));
    }
    if (cfg.download) {
      const rel = cfg.rel ? cfg.rel + '/' + cfg.download : cfg.download;
      const r = await download('', s.root, rel, cfg.download);
      log('INFO', 'test files download ' + JSON.stringify(r));
    }
  } catch (e) {
    log('ERROR', 'test files failed', e);
  }
}

let lister = null;
export const setLister = (fn) => (lister = fn);

// Remote tabs kept across runs (kx_tabs), and their restoring as dormant tabs.
import {K, readJSON, writeJSON} from '../storage.js';
import {state} from '../state.js';

export function saveTabs() {
  if (!state.account) return;
  const seen = new Set();
  const list = [];
  for (const tab of state.tabs) {
    if (tab.kind !== 'remote' || !tab.sid || tab.closing || seen.has(tab.kind + tab.sid)) continue;
    seen.add(tab.kind + tab.sid);
    const h = tab.host || {};
    list.push({
      kind: tab.kind,
      sid: tab.sid,
      title: tab.name,
      shell: tab.shell,
      color: tab.color,
      proxy: tab.proxy,
      host: {hostId: h.hostId || '', token: h.token || '', name: h.name || ''},
    });
  }
  writeJSON(K.tabs, list);
}

// The saved entries worth a dormant tab: remote, with a sid, once each, not already open.
export function tabsToRestore() {
  const saved = readJSON(K.tabs, []);
  if (!Array.isArray(saved)) return [];
  const seen = new Set(state.tabs.map((t) => t.kind + t.sid));
  const out = [];
  for (const e of saved) {
    if (!e || typeof e !== 'object' || !e.sid || e.kind === 'local' || !e.host || typeof e.host !== 'object') continue;
    if (seen.has('remote' + e.sid)) continue;
    seen.add('remote' + e.sid);
    out.push(e);
  }
  return out;
}

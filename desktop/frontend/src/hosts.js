// The host list from the control service, and what it changes in the open tabs.
import {relogin} from './account.js';
import {call} from './bridge.js';
import {svc} from './control.js';
import {log} from './log.js';
import {state, views} from './state.js';
import {K, writeJSON} from './storage.js';
import {Status} from './tabs/status.js';
import {closeTab, nameTab} from './tabs/tabs.js';

export const REFRESH_MS = 15000;
export const FAST_REFRESH_MS = 1500;
export const FAST_REFRESHES = 8;
export const AFTER_ACTION_MS = 600;
// A host list that takes longer counts as failed; the next refresh asks again.
export const HOSTS_TIMEOUT_MS = 10000;

const isRecord = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

const LIVE = new Set([Status.connected, Status.connecting, Status.reconnecting]);
let seq = 0;
let newest = 0;
const REDRAW_MS = 10000;
let lastDrawn = '';
let lastDrawnAt = 0;

// One refresh; answers that arrive after a newer request's are dropped.
export async function listHosts() {
  if (!state.account) return;
  const mine = ++seq;
  const token = state.account.token;
  let hosts;
  try {
    hosts = await svc.hosts({timeoutMs: HOSTS_TIMEOUT_MS});
  } catch (e) {
    if (mine < newest || !state.account || state.account.token !== token) return;
    log('ERROR', 'listHosts failed status=' + e.status, e.message);
    if (e.status === 401 || e.status === 403) {
      log('WARN', 'session expired -> signing out');
      await relogin(token);
      return;
    }
    state.hostsFailed = true;
    if (state.active === 'home') views.repaintHome();
    return;
  }
  if (mine < newest || !state.account) return;
  newest = mine;
  // The host agent writes this PC's host id when it first joins, maybe after the page started.
  if (!state.localHostId) state.localHostId = await call('LocalHostID').catch(() => '');
  const wasFailed = state.hostsFailed || !state.hostsListed;
  state.hostsFailed = false;
  state.hostsListed = true;
  // Hosts and their sessions as records only (the list comes from the network); the rest of the
  // page reads `sessions` as such a list.
  hosts = hosts.filter(isRecord).map((x) => ({...x, sessions: Array.isArray(x.sessions) ? x.sessions.filter(isRecord) : []}));
  state.hosts = hosts;
  writeJSON(K.hosts, hosts);
  const sessions = hosts.reduce((n, x) => n + x.sessions.length, 0);
  log('INFO', `listHosts -> ${hosts.length} hosts, ${sessions} sessions`);
  if (applyToTabs(hosts)) {
    views.repaintStrip();
    views.rebuildKeyBars();
  }
  // Home is drawn again when something changed, or its relative times have aged: a card that
  // is replaced under the pointer loses the click.
  const drawn = JSON.stringify(hosts);
  if (state.active === 'home' && (drawn !== lastDrawn || wasFailed || Date.now() - lastDrawnAt >= REDRAW_MS)) {
    lastDrawn = drawn;
    lastDrawnAt = Date.now();
    views.repaintHome();
  }
  state.feedbackUnread = await svc.feedbackUnread();
  views.repaintAccount();
}

// Names, badges and key bars from the sessions; stale remote tabs closed. True when a tab changed.
function applyToTabs(hosts) {
  const bySid = new Map();
  for (const host of hosts) for (const s of host.sessions) bySid.set(s.id, s);
  let changed = false;
  for (const tab of [...state.tabs]) {
    const s = tab.sid && bySid.get(tab.sid);
    if (s) {
      if (typeof s.name === 'string' && s.name && s.name !== tab.name) nameTab(tab, s.name), (changed = true);
      const app = typeof s.foregroundApp === 'string' ? s.foregroundApp : '';
      if (app !== tab.foregroundApp) (tab.foregroundApp = app), (changed = true);
      if (s.vibeBar !== undefined && s.vibeBar !== tab.vibeBar) (tab.vibeBar = s.vibeBar), (changed = true);
    } else if (isStale(tab, hosts)) {
      closeTab(tab);
    }
  }
  return changed;
}

function isStale(tab, hosts) {
  if (tab.kind !== 'remote' || state.active === tab.key || LIVE.has(tab.status)) return false;
  const host = hosts.find((x) => x.hostId === tab.host.hostId);
  return !host || !!host.online;
}

// After a host or session action.
export function refreshSoon() {
  setTimeout(listHosts, AFTER_ACTION_MS);
}

// The times the running refreshes ask next.
const planned = new Set();

// listHosts every `ms`, at most `times` times, while signed in.
function every(ms, times) {
  const next = {at: Date.now() + ms};
  planned.add(next);
  let n = 0;
  const timer = setInterval(() => {
    if (!state.account || ++n > times) {
      clearInterval(timer);
      planned.delete(next);
      return;
    }
    next.at = Date.now() + ms;
    listHosts();
  }, ms);
}

// When the host list is asked for next (Infinity when nothing is planned).
export const nextRefreshAt = () => Math.min(...[...planned].map((p) => p.at));

// Right after start-up, while signed in.
export function startFastRefresh() {
  every(FAST_REFRESH_MS, FAST_REFRESHES);
}

export function startRegularRefresh() {
  every(REFRESH_MS, Infinity);
}

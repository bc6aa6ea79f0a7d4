// The home page: while loading a spinner, then the sessions or the hosts of the account.
import {h} from './dom.js';
import {t} from './i18n.js';
import {nextRefreshAt} from './hosts.js';
import {log, track} from './log.js';
import {relTime} from './reltime.js';
import {isLocalHost, state, views} from './state.js';
import {openLocal, openRemote} from './tabs/tabs.js';

function hostLabel(host) {
  return (host.name || String(host.hostId || '').slice(0, 8)) + (isLocalHost(host) ? ' (localhost)' : '');
}

function openRow(host, s) {
  const local = isLocalHost(host);
  log('INFO', 'openRow ' + (local ? 'local' : 'remote') + ' host=' + (host.name || '') + ' sid=' + s.id);
  if (local && s.shell !== 'attach') {
    openLocal({sid: s.id, shell: s.shell || 'bash', title: s.name || ''});
    return;
  }
  const info = {hostId: host.hostId, token: host.token, pubKey: host.pubKey || '', name: host.name, os: host.os};
  openRemote({host: info, shell: s.shell || 'bash', title: s.name || '', sid: s.id});
}

function sessionRows() {
  const rows = [];
  for (const host of state.hosts) {
    for (const s of Array.isArray(host.sessions) ? host.sessions : []) rows.push({host, s});
  }
  rows.sort((a, b) => (b.s.lastActivity || 0) - (a.s.lastActivity || 0));
  return rows.map(({host, s}) => {
    const online = isLocalHost(host) || !!host.online;
    const line = s.ended ? t('session_ended_rerun') : hostLabel(host) + ' · ' + t('last_access') + ' ' + relTime(s.lastActivity);
    return h(
      'div',
      {class: online ? 'card' : 'card offline', style: s.color ? {borderLeftColor: s.color} : undefined,
       onclick: () => online && openRow(host, s)},
      h('div', {class: 'card-title'}, s.name || hostLabel(host)),
      h('div', {class: 'card-line'}, line),
    );
  });
}

function hostRows() {
  const hosts = [...state.hosts].sort((a, b) => isLocalHost(b) - isLocalHost(a));
  return hosts.map((host) => {
    const n = Array.isArray(host.sessions) ? host.sessions.length : 0;
    const online = isLocalHost(host) || !!host.online;
    return h(
      'div',
      {class: online ? 'card' : 'card offline', style: host.color ? {borderLeftColor: host.color} : undefined},
      h('div', {class: 'card-title'}, hostLabel(host)),
      h('div', {class: 'card-line'}, t(online ? 'online' : 'offline') + (n ? ' · ' + n + t('sessions_suffix') : '')),
    );
  });
}

const twoDigits = (n) => String(n).padStart(2, '0');
const clockTime = (ms) => {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map(twoDigits).join(':');
};

// Why the list may be stale, and when it is asked for again.
function failedLine() {
  const at = nextRefreshAt();
  if (!state.hostsFailed || !Number.isFinite(at)) return null;
  return h('div', {class: 'home-alert'}, t('hosts_unreachable', clockTime(at)));
}

function switchTo(sub) {
  if (state.homeSub === sub) return;
  state.homeSub = sub;
  track('page_view', {page: sub});
  repaintHome();
}

export function repaintHome() {
  const home = document.getElementById('home');
  if (!home) return;
  if (!state.homeLoaded) {
    home.replaceChildren(h('div', {class: 'home-loading'}, h('div', {class: 'spinner'}), t('home_loading')));
    return;
  }
  const nav = h(
    'nav',
    {class: 'home-nav'},
    ['sessions', 'hosts'].map((sub) =>
      h('button', {class: state.homeSub === sub ? 'nav-item active' : 'nav-item', onclick: () => switchTo(sub)}, t('nav_' + sub)),
    ),
  );
  const cards = state.homeSub === 'hosts' ? hostRows() : sessionRows();
  const failed = failedLine();
  const empty = state.homeSub === 'hosts' && !cards.length && !failed ? h('div', {class: 'muted'}, t('wiz_no_hosts')) : null;
  home.replaceChildren(...[nav, failed, h('div', {class: 'grid'}, cards, empty)].filter(Boolean));
}

views.repaintHome = repaintHome;

// The home page: while loading a spinner, then the sessions or the hosts of the account, with
// their menus; the New Session card and host cards open the wizard.
import {svc} from './control.js';
import {h} from './dom.js';
import {t, tCount} from './i18n.js';
import {nextRefreshAt, refreshSoon} from './hosts.js';
import {log, track} from './log.js';
import {relTime} from './reltime.js';
import {isLocalHost, state, views} from './state.js';
import {K, writeJSON} from './storage.js';
import {closeTab, nameTab, openLocal, openRemote} from './tabs/tabs.js';
import {chooseColor} from './ui/colors.js';
import {confirmDialog, promptDialog} from './ui/dialog.js';
import {bellOffIcon, osIcon} from './ui/icons.js';
import {contextMenu} from './ui/menu.js';
import {hostName, openWizard, remoteInfo} from './wizard.js';
import {defaultShell, hostOS} from './wizard_logic.js';

const text = (v) => (typeof v === 'string' ? v : '');
const hostLabel = (host) => hostName(host) + (isLocalHost(host) ? ' (localhost)' : '');
const sessionOnline = (host) => isLocalHost(host) || host.online === true;
const hostOnline = (host) => isLocalHost(host) || (host.online === true && host.os !== 'android');
const colour = (v) => (typeof v === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(v) ? v : '');

// Opening a session from the grid.
export function openRow(host, s) {
  const local = isLocalHost(host);
  log('INFO', 'openRow ' + (local ? 'local' : 'remote') + ' host=' + text(host.name) + ' sid=' + s.id);
  const title = text(s.name);
  if (s.shell === 'attach') return openRemote({host: remoteInfo(host), shell: 'attach', title, sid: s.id});
  if (local) return openLocal({sid: s.id, shell: text(s.shell) || defaultShell(hostOS(null, {goos: state.goos})), title});
  return openRemote({host: remoteInfo(host), shell: text(s.shell) || 'bash', title, sid: s.id});
}

const dotClass = (host, ended) =>
  'dot ' + (ended ? 'ended' : isLocalHost(host) ? 'local' : host.online === true ? 'online' : 'offline');

function moreButton(open) {
  return h('button', {class: 'more-btn', title: t('more'), onclick: (e) => (e.stopPropagation(), open(e.clientX, e.clientY))}, '⋯');
}

function withMenu(card, open) {
  card.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    open(e.clientX, e.clientY);
  });
  return card;
}

// Changes a host's or session's record in the host list at once, kept as the stored list; the
// service is told and asked again soon.
function patch(record, fields) {
  Object.assign(record, fields);
  writeJSON(K.hosts, state.hosts);
  repaintHome();
}

function sessionMenu(host, s, x, y) {
  const online = sessionOnline(host);
  const name = text(s.name) || hostName(host);
  contextMenu(x, y, [
    {icon: '✎', label: t('rename'), action: () => promptDialog(t('rename'), text(s.name), (v) => {
      patch(s, {name: v});
      svc.sessionName(host.hostId, s.id, v);
      track('session_rename');
      for (const tab of state.tabs) if (tab.sid === s.id) nameTab(tab, v);
      views.repaintStrip();
      refreshSoon();
    })},
    {icon: '◐', label: t('change_color'), action: () => chooseColor((c) => {
      patch(s, {color: c});
      svc.sessionColor(host.hostId, s.id, c);
      track('session_color');
      refreshSoon();
    })},
    {
      icon: '✕',
      label: t(online ? 'terminate' : 'delete_session'),
      danger: true,
      action: () =>
        confirmDialog(t(online ? 'terminate' : 'delete_session'), t(online ? 'terminate_confirm' : 'delete_confirm', name), () => {
          svc.killSession(host.hostId, s.id);
          track('session_kill');
          for (const tab of [...state.tabs]) if (tab.sid === s.id) closeTab(tab);
          host.sessions = host.sessions.filter((x) => x !== s);
          writeJSON(K.hosts, state.hosts);
          repaintHome();
          refreshSoon();
        }, {okLabel: t(online ? 'terminate' : 'delete'), danger: true}),
    },
  ]);
}

function hostMenu(host, x, y) {
  const online = hostOnline(host);
  const items = [];
  if (online) items.push({icon: '+', label: t('new_session'), action: () => openWizard(host)}, '-');
  items.push(
    {icon: '✎', label: t('rename'), action: () => promptDialog(t('rename'), text(host.name), (v) => {
      patch(host, {name: v});
      svc.hostName(host.hostId, v);
      track('host_rename');
      refreshSoon();
    })},
    {icon: '◐', label: t('change_color'), action: () => chooseColor((c) => {
      patch(host, {color: c});
      svc.hostColor(host.hostId, c);
      track('host_color');
      refreshSoon();
    })},
  );
  if (online) {
    const on = host.agentNotify !== false;
    items.push({
      icon: on ? '🔔' : '🔕',
      label: t('agent_notif_state', t(on ? 'agent_notif_on' : 'agent_notif_off')),
      action: async () => {
        host.agentNotify = !on;
        repaintHome();
        track('agent_notify_toggle', {on: on ? 0 : 1});
        const answer = await svc.agentNotify(host.hostId, !on);
        if (answer && answer.error) {
          host.agentNotify = on;
          repaintHome();
        }
      },
    });
  }
  if (!isLocalHost(host)) {
    items.push('-', {
      icon: '✕',
      label: t('remove_device'),
      danger: true,
      action: () =>
        confirmDialog(t('remove_device'), t('remove_confirm', text(host.name) || String(host.hostId)), () => {
          state.hosts = state.hosts.filter((x) => x !== host);
          writeJSON(K.hosts, state.hosts);
          for (const tab of [...state.tabs]) if (tab.host && tab.host.hostId === host.hostId) closeTab(tab);
          svc.removeHost(host.hostId);
          track('host_remove');
          repaintHome();
          refreshSoon();
        }, {okLabel: t('remove_device'), danger: true}),
    });
  }
  contextMenu(x, y, items);
}

function sessionCards() {
  const rows = [];
  for (const host of state.hosts) for (const s of host.sessions) if (typeof s.id === 'string' && s.id) rows.push({host, s});
  rows.sort((a, b) => (Number(b.s.lastActivity) || 0) - (Number(a.s.lastActivity) || 0));
  const cards = rows.map(({host, s}) => {
    const online = sessionOnline(host);
    const ended = s.ended === true;
    const line = ended ? t('session_ended_rerun') : hostName(host) + ' · ' + t('last_access') + ' ' + relTime(Number(s.lastActivity) || 0);
    const accent = colour(s.color);
    const open = (x, y) => sessionMenu(host, s, x, y);
    const card = h(
      'div',
      {
        class: 'card session' + (online ? '' : ' offline') + (ended ? ' ended' : ''),
        dataset: {sid: s.id},
        style: accent ? {borderLeftColor: accent} : undefined,
        onclick: () => online && openRow(host, s),
      },
      h('div', {class: 'card-head'}, h('span', {class: dotClass(host, ended)}), h('span', {class: 'card-title'}, text(s.name) || hostLabel(host)), moreButton(open)),
      h('div', {class: 'card-line'}, line),
    );
    return withMenu(card, open);
  });
  cards.push(h('div', {class: 'new-session', onclick: () => openWizard()}, h('div', {class: 'plus'}, '+'), t('new_session')));
  return cards;
}

function hostCards() {
  const hosts = state.hosts.filter((x) => typeof x.hostId === 'string');
  const sorted = [...hosts.filter(isLocalHost), ...hosts.filter((x) => !isLocalHost(x))];
  return sorted.map((host) => {
    const n = host.sessions.length;
    const online = hostOnline(host);
    const accent = colour(host.color);
    const open = (x, y) => hostMenu(host, x, y);
    const os = isLocalHost(host) ? hostOS(host, {isLocal: true, goos: state.goos}) : text(host.os);
    const card = h(
      'div',
      {
        class: 'card host' + (online ? '' : ' offline'),
        dataset: {host: host.hostId},
        style: accent ? {borderLeftColor: accent} : undefined,
        onclick: () => online && openWizard(host),
      },
      h('div', {class: 'card-head'}, h('span', {class: dotClass(host, false)}), osIcon(os), h('span', {class: 'card-title'}, hostLabel(host)), moreButton(open)),
      h(
        'div',
        {class: 'card-line'},
        t(online ? 'online' : 'offline') + (n ? ' · ' + n + tCount('sessions_suffix', n) : ''),
        host.agentNotify === false ? bellOffIcon() : null,
      ),
    );
    return withMenu(card, open);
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

// The Hosts view without hosts: loading until a list has arrived (the failure line says why it
// has not), then that there are none.
function emptyHosts(failed) {
  if (state.account && !state.hostsListed) return h('div', {class: 'muted'}, t('hosts_loading'));
  return failed ? null : h('div', {class: 'muted'}, t('wiz_no_hosts'));
}

function switchTo(sub) {
  if (state.homeSub === sub) return;
  state.homeSub = sub;
  track('page_view', {page: sub});
  repaintHome({animate: true});
}

export function repaintHome({animate = false} = {}) {
  const home = document.getElementById('home');
  if (!home) return;
  if (!state.homeLoaded) {
    home.replaceChildren(h('div', {class: 'home-loading'}, h('div', {class: 'spinner'}), t('home_loading')));
    return;
  }
  const subs = ['sessions', 'hosts'];
  const pill = h('div', {class: 'nav-pill', style: {transform: `translateY(${subs.indexOf(state.homeSub) * 64}px)`}});
  const nav = h(
    'nav',
    {class: 'home-nav'},
    pill,
    subs.map((sub) =>
      h('button', {class: state.homeSub === sub ? 'nav-item active' : 'nav-item', dataset: {sub}, onclick: () => switchTo(sub)}, t('nav_' + sub)),
    ),
  );
  const hostsView = state.homeSub === 'hosts';
  const cards = hostsView ? hostCards() : sessionCards();
  const failed = failedLine();
  const empty = hostsView && !cards.length ? emptyHosts(failed) : null;
  const grid = h('div', {class: animate ? 'grid enter' : 'grid'}, cards, empty);
  home.replaceChildren(nav, h('div', {class: 'home-main'}, failed, grid));
}

views.repaintHome = () => repaintHome();

// The tab strip: Home, then every tab with its status dot, title, badge, agent mark and close.
import {svc} from '../control.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {refreshSoon} from '../hosts.js';
import {track} from '../log.js';
import {state, views} from '../state.js';
import {chooseColor} from '../ui/colors.js';
import {promptDialog} from '../ui/dialog.js';
import {contextMenu} from '../ui/menu.js';
import {saveTabs} from './persist.js';
import {Status} from './status.js';
import {activate, closeTab, nameTab} from './tabs.js';

function dotClass(tab) {
  const s = tab.status;
  if (s === Status.connecting || s === Status.reconnecting) return 'dot amber';
  if (s === Status.error) return 'dot red';
  if (s === Status.kicked) return 'dot orange';
  if (s === Status.off) return 'dot grey';
  if (s === Status.connected && tab.kind === 'local') return 'dot blue';
  if (s === Status.connected && !tab.direct) return 'dot lime-ring';
  return 'dot lime';
}

// The host whose session the tab shows: its own for remote tabs, else the one listing the sid.
function sessionHostId(tab) {
  if (tab.kind === 'remote') return tab.host.hostId;
  const host = state.hosts.find((x) => x.sessions.some((s) => s.id === tab.sid));
  return host ? host.hostId : state.localHostId;
}

function tabMenu(tab, e) {
  e.preventDefault();
  contextMenu(e.clientX, e.clientY, [
    {
      icon: '✎',
      label: t('rename'),
      action: () =>
        promptDialog(t('rename'), tab.title, (name) => {
          nameTab(tab, name);
          if (tab.kind === 'remote' && tab.sid) svc.sessionName(tab.host.hostId, tab.sid, name);
          track('session_rename');
          repaintStrip();
          refreshSoon();
        }),
    },
    {
      icon: '●',
      label: t('change_color'),
      action: () =>
        chooseColor((color) => {
          tab.color = color;
          const hostId = sessionHostId(tab);
          if (tab.sid && hostId) svc.sessionColor(hostId, tab.sid, color);
          track('session_color');
          repaintStrip();
          refreshSoon();
        }),
    },
    '-',
    {icon: '✕', label: t('close'), action: () => closeTab(tab), danger: true},
  ]);
}

function tabButton(tab) {
  const active = state.active === tab.key;
  const mark = !active && tab.agentEvent ? (tab.agentEvent === 'done' ? '✓' : '⏸') : '';
  const el = h(
    'div',
    {
      class: active ? 'tab active' : 'tab',
      dataset: {key: tab.key, status: tab.status},
      style: active && tab.color ? {borderBottomColor: tab.color} : undefined,
      onclick: () => activate(tab.key),
      oncontextmenu: (e) => tabMenu(tab, e),
    },
    h('span', {class: dotClass(tab)}),
    h('span', {class: 'tab-title'}, tab.title),
    tab.foregroundApp ? h('span', {class: 'tab-badge'}, tab.foregroundApp) : null,
    mark ? h('span', {class: 'tab-mark'}, mark) : null,
    h(
      'span',
      {
        class: 'tab-close',
        onclick: (e) => {
          e.stopPropagation();
          closeTab(tab);
        },
      },
      '✕',
    ),
  );
  return el;
}

export function repaintStrip() {
  const strip = document.getElementById('tabstrip');
  if (!strip) return;
  const home = h(
    'div',
    {class: state.active === 'home' ? 'tab home active' : 'tab home', onclick: () => activate('home')},
    t('home'),
  );
  strip.replaceChildren(home, ...state.tabs.map(tabButton));
  saveTabs();
}

views.repaintStrip = repaintStrip;

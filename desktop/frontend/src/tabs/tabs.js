// Terminal tabs: the records, opening, activating and closing them.
import {h} from '../dom.js';
import {track} from '../log.js';
import {state, views} from '../state.js';
import {randomBase36} from '../random.js';
import {addVoiceButton} from '../voice/voice.js';
import {connect} from './connect.js';
import {Link} from './link.js';
import {tabsToRestore} from './persist.js';
import {Status} from './status.js';
import {createTerminal, disposeTerminal, openTerminal, refitSoon} from './terminal.js';

const FOCUS_AGAIN_MS = 80;

// kind "local" or "remote"; fields as the tab record names them.
export function makeTab(kind, fields) {
  const tab = {
    key: (kind === 'local' ? 'L' : 'R') + randomBase36(6),
    kind,
    name: fields.title || '', // the session's name; none: the title falls back to the shell's
    title: fields.title || fields.shell || '',
    shell: fields.shell || '',
    config: fields.config || '',
    color: fields.color || '',
    sid: fields.sid || '',
    host: kind === 'remote' ? fields.host : undefined,
    proxy: fields.proxy || '',
    attachTarget: fields.attachTarget || '',
    connKey: '',
    direct: false,
    e2e: false,
    relayBannerClosed: false,
    vibe: fields.vibe,
    vibeBar: fields.vibeBar,
    status: fields.dormant ? Status.off : Status.connecting,
    opened: false,
    attached: false,
    dormant: !!fields.dormant,
    closing: false,
    foregroundApp: '',
    agentEvent: '',
    capture: null, // input the emulator makes during a paste
    replaying: false, // the emulator is drawing a replay
    overlays: {},
  };
  tab.termEl = h('div', {class: 'term-host'});
  tab.page = h('div', {class: 'tab-page', hidden: true}, tab.termEl);
  document.getElementById('content').append(tab.page);
  addVoiceButton(tab);
  createTerminal(tab);
  tab.link = new Link(tab);
  views.keyBar(tab);
  state.tabs.push(tab);
  return tab;
}

// A local tab for `sid` (or a new session); an open one with that sid becomes active instead.
export function openLocal({sid, shell, title, config, vibe}) {
  return openTab('local', {sid, shell, title, config, vibe});
}

export function openRemote({host, shell, title, proxy, sid, config, vibe, attachTarget}) {
  return openTab('remote', {host, shell, title, proxy, sid, config, vibe, attachTarget});
}

function openTab(kind, fields) {
  const open = fields.sid && state.tabs.find((t) => t.kind === kind && t.sid === fields.sid && !t.closing);
  if (open) {
    activate(open.key);
    return open;
  }
  const tab = makeTab(kind, fields);
  activate(tab.key, {connectAfter: true});
  return tab;
}

// Switches the visible view to "home" or a tab's key.
export function activate(key, {connectAfter = false} = {}) {
  const previous = state.active;
  const tab = state.tabs.find((t) => t.key === key);
  if (key !== 'home' && !tab) key = 'home';
  if (previous !== key) track('tab_switch', {kind: key === 'home' ? 'home' : tab.kind});
  state.active = key;
  document.getElementById('home').hidden = key !== 'home';
  for (const t of state.tabs) t.page.hidden = t.key !== key;
  if (tab) tab.agentEvent = '';
  views.repaintStrip();
  if (!tab) {
    views.repaintHome();
    return;
  }
  openTerminal(tab);
  refitSoon(tab);
  if (tab.dormant) {
    tab.dormant = false;
    connect(tab);
  } else if (connectAfter) {
    connect(tab);
  }
  tab.term.focus();
  setTimeout(() => state.active === tab.key && tab.term.focus(), FOCUS_AGAIN_MS);
}

export function closeTab(tab) {
  if (tab.closing) return;
  tab.closing = true;
  tab.attached = false;
  tab.link.close();
  if (tab.resizeObserver) tab.resizeObserver.disconnect();
  if (tab.sid) track('session_close');
  disposeTerminal(tab);
  tab.page.remove();
  const wasActive = state.active === tab.key;
  state.tabs = state.tabs.filter((t) => t !== tab);
  if (wasActive) activate(state.tabs.length ? state.tabs[state.tabs.length - 1].key : 'home');
  else views.repaintStrip();
}

export function closeAllTabs() {
  for (const tab of [...state.tabs]) closeTab(tab);
}

// Gives the tab's session a name, which its title shows; without one the title is the shell's.
export function nameTab(tab, name) {
  tab.name = name;
  tab.title = name || tab.shell;
}

views.closeTab = closeTab;
views.activate = activate;
views.connect = connect;

// Start-up: the saved remote tabs come back dormant ("off") and resume when first shown.
export function restoreTabs() {
  for (const e of tabsToRestore()) {
    const host = {hostId: String(e.host.hostId || ''), token: String(e.host.token || ''), name: String(e.host.name || ''), pubKey: ''};
    makeTab('remote', {host, sid: e.sid, title: e.title, shell: e.shell, color: e.color, proxy: e.proxy, dormant: true});
  }
}

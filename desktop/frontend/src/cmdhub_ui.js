// The command hub on screen: the key bar under each terminal, the Commands drawer, and keeping
// the hub (chub_v1) in step with the account.
import {DEFAULT_GROUP, PRESETS, VIBE_GROUP, barGroups, commandBytes, groupLabel, hubFor, newID, presetGroup, syncDecision} from './cmdhub.js';
import {svc} from './control.js';
import {h} from './dom.js';
import {openPanel} from './drawer.js';
import {TABLES, t} from './i18n.js';
import {track} from './log.js';
import {activeTab, state, views} from './state.js';
import {K, read, readJSON, write, writeJSON} from './storage.js';
import {bytesToBase64} from './tabs/bytes.js';
import {confirmDialog, openDialog, promptDialog} from './ui/dialog.js';

const PRESET_KEYS = {[DEFAULT_GROUP]: 'chub_preset_default', [VIBE_GROUP]: 'chub_preset_vibe'};
const presetNames = () => ({[DEFAULT_GROUP]: t(PRESET_KEYS[DEFAULT_GROUP]), [VIBE_GROUP]: t(PRESET_KEYS[VIBE_GROUP])});
const presetWords = Object.fromEntries(PRESETS.map((id) => [id, Object.values(TABLES).map((table) => table[PRESET_KEYS[id]])]));
const shownName = (g) => groupLabel(g, presetNames(), presetWords);
const accountTag = () => (state.account && state.account.email) || '';
const defaultShown = () => read(K.cmdGroupVisible(DEFAULT_GROUP)) === '1';

export function loadHub() {
  state.cmdHub = hubFor(readJSON(K.cmdHub, null), accountTag(), presetNames());
  return state.cmdHub;
}

const store = () => writeJSON(K.cmdHub, state.cmdHub);

// Every change: now as its time, stored, the bars rebuilt, sent to the account.
function changed() {
  state.cmdHub.updatedAt = Date.now();
  state.cmdHub.account = accountTag();
  store();
  rebuildKeyBars();
  if (state.account) svc.saveCommands(state.cmdHub).catch(() => {});
}

// Start-up, signed in: the newer of ours and the account's wins.
export async function syncHub() {
  if (!state.account) return;
  const local = loadHub();
  let remote;
  try {
    remote = await svc.commands();
  } catch {
    return;
  }
  const decision = syncDecision(local, remote, false);
  if (decision === 'take') {
    state.cmdHub = hubFor({...remote, account: accountTag()}, accountTag(), presetNames());
    store();
    rebuildKeyBars();
  } else if (decision === 'send') {
    svc.saveCommands(state.cmdHub).catch(() => {});
  }
}

// The key bar.

function sendCommand(tab, group, c) {
  if (!tab.attached) return;
  tab.link.input(bytesToBase64(commandBytes(c)));
  track('cmd_hub_use', {group: PRESETS.includes(group.id) ? group.id : 'user'});
  tab.term.focus();
}

export function keyBar(tab) {
  if (tab.keyBar) tab.keyBar.remove();
  tab.keyBar = null;
  const hub = state.cmdHub || loadHub();
  const groups = barGroups(hub, {vibeBar: tab.vibeBar, defaultShown: defaultShown()});
  tab.page.classList.toggle('has-keybar', groups.length > 0);
  if (!groups.length) return;
  const items = [];
  groups.forEach((g, i) => {
    if (i) items.push(h('span', {class: 'keybar-sep'}));
    for (const c of g.commands) {
      items.push(h('button', {class: 'keybar-chip', title: c.text || c.label, onmousedown: (e) => e.preventDefault(),
        onclick: () => sendCommand(tab, g, c)}, c.label || c.text));
    }
  });
  tab.keyBar = h('div', {class: 'keybar'}, items);
  tab.page.append(tab.keyBar);
}

export function rebuildKeyBars() {
  for (const tab of state.tabs) if (!tab.closing) keyBar(tab);
}

// The Commands drawer.

export function openCommands() {
  track('cmd_hub_open');
  const open = new Set();
  const body = h('div', {class: 'drawer-body'});
  openPanel([h('div', {class: 'drawer-title'}, t('menu_commands')), body], {cls: 'commands'});

  const render = () => {
    const hub = state.cmdHub || loadHub();
    body.replaceChildren(...hub.groups.map((g) => groupCard(g)), h('button', {class: 'btn', onclick: newGroup}, t('chub_new_group')));
  };
  const edit = (fn) => {
    fn();
    changed();
    render();
  };

  function visibleSwitch(g) {
    const input = h('input', {type: 'checkbox', class: 'switch', title: t('chub_visible')});
    if (g.id === VIBE_GROUP) {
      const tab = activeTab();
      input.checked = !!tab && tab.vibeBar === 1;
      if (!tab || !tab.sid) {
        input.disabled = true;
        input.title = t('chub_vibe_needs_session');
      }
      input.addEventListener('change', () => {
        tab.vibeBar = input.checked ? 1 : 2;
        svc.sessionVibeBar(tab.kind === 'local' ? state.localHostId : tab.host.hostId, tab.sid, tab.vibeBar);
        keyBar(tab);
      });
    } else if (g.id === DEFAULT_GROUP) {
      input.checked = defaultShown();
      input.addEventListener('change', () => {
        write(K.cmdGroupVisible(DEFAULT_GROUP), input.checked ? '1' : '0');
        rebuildKeyBars();
      });
    } else {
      input.checked = g.visible;
      input.addEventListener('change', () => edit(() => (g.visible = input.checked)));
    }
    input.addEventListener('click', (e) => e.stopPropagation());
    return h('label', {class: 'chub-switch', onclick: (e) => e.stopPropagation()}, input);
  }

  function groupCard(g) {
    const isOpen = open.has(g.id);
    const preset = PRESETS.includes(g.id);
    const name = h('span', {class: 'chub-name', title: t('chub_rename'), onclick: (e) => {
      e.stopPropagation();
      promptDialog(t('chub_rename'), shownName(g), (v) => edit(() => (g.name = v)));
    }}, shownName(g));
    const head = h('div', {class: 'chub-head', onclick: () => (isOpen ? open.delete(g.id) : open.add(g.id), render())},
      h('span', {class: 'chub-caret'}, isOpen ? '▾' : '▸'), name, visibleSwitch(g));
    if (!isOpen) return h('div', {class: 'chub-card', dataset: {group: g.id}}, head);
    const rows = g.commands.map((c, i) => {
      const builtin = c.id.startsWith('builtin:');
      const move = (d) => edit(() => {
        const [x] = g.commands.splice(i, 1);
        g.commands.splice(i + d, 0, x);
      });
      return h('div', {class: 'chub-cmd'},
        h('span', {class: 'chub-label', onclick: () => !builtin && commandDialog(g, c)}, c.label || c.text),
        h('button', {class: 'icon-btn', disabled: i === 0, onclick: () => move(-1)}, '↑'),
        h('button', {class: 'icon-btn', disabled: i === g.commands.length - 1, onclick: () => move(1)}, '↓'),
        builtin ? null : h('button', {class: 'icon-btn', onclick: () => edit(() => g.commands.splice(i, 1))}, '✕'));
    });
    const foot = h('div', {class: 'chub-foot'}, h('button', {class: 'btn', onclick: () => commandDialog(g, null)}, t('chub_add_cmd')),
      preset
        ? h('button', {class: 'btn', onclick: () => confirmDialog(t('chub_reset'), t('chub_reset_q'), () => edit(() => {
          const fresh = presetGroup(g.id, presetNames()[g.id]);
          g.name = fresh.name;
          g.commands = fresh.commands;
        }), {okLabel: t('chub_reset')})}, t('chub_reset'))
        : h('button', {class: 'btn danger', onclick: () => confirmDialog(t('chub_del_group'), t('chub_del_group_q'), () => edit(() => {
          state.cmdHub.groups = state.cmdHub.groups.filter((x) => x !== g);
          track('cmd_group_delete');
        }), {okLabel: t('delete'), danger: true})}, t('chub_del_group')));
    return h('div', {class: 'chub-card open', dataset: {group: g.id}}, head, rows, foot);
  }

  function newGroup() {
    promptDialog(t('chub_new_group'), '', (name) => {
      const g = {id: newID(), name, visible: true, commands: []};
      open.add(g.id);
      edit(() => state.cmdHub.groups.push(g));
      track('cmd_group_save', {kind: 'group'});
    });
  }

  function commandDialog(g, c) {
    const text = h('input', {class: 'input', placeholder: t('chub_cmd_ph'), value: c ? c.text : ''});
    const label = h('input', {class: 'input', placeholder: t('chub_label_ph'), value: c ? c.label : ''});
    let close;
    const save = () => {
      close();
      if (!text.value) return;
      const cmd = {id: c ? c.id : newID(), label: label.value.trim(), text: text.value, enter: true};
      edit(() => {
        const i = g.commands.indexOf(c);
        if (i >= 0) g.commands[i] = cmd;
        else g.commands.push(cmd);
      });
      track('cmd_group_save', {kind: 'cmd'});
    };
    close = openDialog(h('div', {class: 'dialog'}, h('h3', null, t(c ? 'chub_edit_cmd' : 'chub_add_cmd')), text, label,
      h('div', {class: 'dialog-buttons'}, h('button', {class: 'btn', onclick: () => close()}, t('cancel')),
        h('button', {class: 'btn primary', onclick: save}, t('save')))), {closeOnOutside: false});
    text.focus();
  }

  render();
}

views.openCommands = openCommands;
views.keyBar = keyBar;
views.rebuildKeyBars = rebuildKeyBars;

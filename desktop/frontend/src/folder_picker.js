// The folder picker of the wizard: this PC through ListDir and MkDir, a remote host through
// /hosts/fs/list and /hosts/fs/mkdir.
import {call} from './bridge.js';
import {svc} from './control.js';
import {h} from './dom.js';
import {t} from './i18n.js';
import {track} from './log.js';
import {openDialog} from './ui/dialog.js';

// A listing as the page uses it: {path, parent, entries[{name, dir}]}, whatever was answered.
export function normaliseListing(v) {
  const o = v && typeof v === 'object' ? v : {};
  const text = (x) => (typeof x === 'string' ? x : '');
  const entries = (Array.isArray(o.entries) ? o.entries : [])
    .filter((e) => e && typeof e === 'object' && typeof e.name === 'string' && e.name)
    .map((e) => ({name: e.name, dir: e.dir === true}));
  return {path: text(o.path), parent: text(o.parent), entries};
}

export const joinPath = (path, name) => (/[/\\]$/.test(path) || !path ? path + name : path + '/' + name);

// hostId "" is this PC. onPick(path) gets the chosen folder.
export function openFolderPicker({start, hostId, onPick}) {
  track('ws_browse', {remote: hostId ? 1 : 0});
  const remote = !!hostId;
  const asListing = async (p) => normaliseListing(remote ? await p : JSON.parse(await p));
  const list = (path) => asListing(remote ? svc.fsList(hostId, path) : call('ListDir', path));
  const mkdir = (parent, name) => asListing(remote ? svc.fsMkdir(hostId, parent, name) : call('MkDir', parent, name));

  let shown = null; // the listing on screen
  let seq = 0;
  const field = h('input', {class: 'input', placeholder: t('ws_this_pc')});
  const error = h('div', {class: 'error'});
  const entries = h('div', {class: 'picker-entries'});
  const up = h('button', {class: 'btn', disabled: true, onclick: () => shown && shown.parent && load(shown.parent)}, t('dir_up'));
  const create = h('button', {class: 'btn', hidden: true, onclick: () => shown && createFolder()}, t('ws_create_folder'));
  const select = h('button', {class: 'btn primary', hidden: true, onclick: () => shown && (close(), onPick(shown.path))}, t('ws_select_dir'));
  field.addEventListener('keydown', (e) => e.key === 'Enter' && load(field.value.trim()));

  function show(listing) {
    shown = listing;
    error.textContent = '';
    field.value = listing.path;
    up.disabled = !listing.parent;
    create.hidden = !listing.path;
    select.hidden = !listing.path;
    entries.replaceChildren(
      ...listing.entries.map((e) =>
        e.dir
          ? h('div', {class: 'picker-entry dir', onclick: () => load(joinPath(listing.path, e.name))}, '📁 ', e.name)
          : h('div', {class: 'picker-entry file'}, e.name),
      ),
    );
  }

  // A failed listing keeps the old one; the first falls back to the top.
  async function load(path, {fallback = false} = {}) {
    const mine = ++seq;
    try {
      const listing = await list(path);
      if (mine === seq) show(listing);
    } catch (e) {
      if (mine !== seq) return;
      if (fallback && path) return load('');
      error.textContent = t('ws_dir_unreachable', e.message);
    }
  }

  function createFolder() {
    const parent = shown.path;
    const name = h('input', {class: 'input', placeholder: t('ws_folder_name')});
    const fail = h('div', {class: 'error'});
    const ok = h('button', {class: 'btn primary'}, t('ws_create_folder'));
    const make = async () => {
      const v = name.value.trim();
      if (!v || ok.disabled) return;
      ok.disabled = name.disabled = true;
      try {
        const listing = await mkdir(parent, v);
        closeMk();
        show(listing);
      } catch (e) {
        fail.textContent = t('ws_mkdir_failed', e.message);
        ok.disabled = name.disabled = false;
        name.focus();
      }
    };
    ok.onclick = make;
    name.addEventListener('keydown', (e) => e.key === 'Enter' && make());
    const closeMk = openDialog(
      h(
        'div',
        {class: 'dialog'},
        h('h3', null, t('ws_create_folder')),
        h('p', null, t('ws_new_folder_in', parent)),
        name,
        fail,
        h('div', {class: 'dialog-buttons'}, h('button', {class: 'btn', onclick: () => closeMk()}, t('cancel')), ok),
      ),
    );
    name.focus();
  }

  const close = openDialog(
    h(
      'div',
      {class: 'dialog wide picker'},
      h('h3', null, t('ws_browse_title')),
      h('div', {class: 'picker-bar'}, h('button', {class: 'btn', onclick: () => load('')}, t('home')), up, field),
      error,
      entries,
      h('div', {class: 'dialog-buttons'}, create, h('button', {class: 'btn', onclick: () => close()}, t('cancel')), select),
    ),
  );
  load(start || '', {fallback: true});
  return close;
}

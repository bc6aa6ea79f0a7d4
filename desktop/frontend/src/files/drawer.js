// The file drawer: the folders of one host (this PC for an empty host id), sorted, with the row
// actions, uploads and downloads, and the viewer for documents.
import {call, env} from '../bridge.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {activeTab, findHost, state, views} from '../state.js';
import {hostOS} from '../wizard_logic.js';
import {confirmDialog, promptDialog} from '../ui/dialog.js';
import {contextMenu} from '../ui/menu.js';
import {openLayer} from '../ui/overlay_focus.js';
import {toast} from '../ui/toast.js';
import './files.css';
import {
  chooseRoot,
  formatSize,
  formatTime,
  isDrive,
  joinRel,
  nextSort,
  opensInViewer,
  parentRel,
  pathView,
  rootLabel,
  sortEntries,
  startRel,
} from './logic.js';
import {fileIcon} from './icons.js';
import {download, upload} from './transfers.js';
import {openViewer} from './viewer.js';

const parse = (text) => (typeof text === 'string' ? JSON.parse(text) : text || {});
const message = (e) => (e && e.message !== undefined ? String(e.message) : String(e));

let current = null; // the open drawer's state
let generation = 0; // each opening; answers for an older one are dropped

// Every request whose answer would replace the folder shown takes the next number; only the
// newest one's answer is shown, however late an older one arrives.
const ask = (s) => ++s.asked;
const isNewest = (s, n) => current === s && s.asked === n;

export const fileDrawerState = () => current;

// Opens the drawer on the files of `hostId` ('' for this PC), in the working folder of session
// `sid` when it lies under a root. `title` names the drawer until a folder is listed; `os` is the
// host's system, whose own form the paths are shown in.
export async function openFileDrawer(hostId, sid, title = '', os = '') {
  track('files_open');
  closeFileDrawer();
  const gen = ++generation;
  const s = {
    gen,
    hostId: hostId || '',
    root: '',
    rootName: '',
    rootPath: '',
    rootKind: '',
    rel: '',
    listing: null,
    listErr: '',
    loading: true,
    scrollTop: 0,
    sort: {key: 'name', asc: true},
    tabTitle: title,
    posix: !!os && os !== 'windows',
    asked: 0,
  };
  current = s;
  build(s);
  let answer;
  try {
    answer = parse(await call('FilesRoots', s.hostId, sid || ''));
  } catch (e) {
    if (current !== s) return;
    s.loading = false;
    s.listErr = t('files_load_failed', message(e));
    return paint(s);
  }
  if (current !== s) return;
  const chosen = chooseRoot(answer);
  if (!chosen) {
    s.loading = false;
    s.listErr = t('files_no_roots');
    return paint(s);
  }
  s.root = chosen.root.id;
  s.rootPath = chosen.root.path || '';
  s.rootKind = chosen.root.kind || '';
  s.rootName = rootLabel(chosen.root, t('files_this_pc'));
  return list(s, startRel(s.posix, s.rootKind, chosen.rel));
}

export function closeFileDrawer() {
  if (!current) return;
  current.backdrop.remove();
  const {closed} = current;
  current = null;
  closed();
}

// Lists rel.
async function list(s, rel) {
  const n = ask(s);
  s.loading = true;
  s.listErr = '';
  paint(s);
  let listing = null;
  let err = '';
  try {
    listing = parse(await call('FilesList', s.hostId, s.root, rel));
  } catch (e) {
    err = t('files_load_failed', message(e));
  }
  if (!isNewest(s, n)) return;
  if (listing) return show(s, rel, listing, {top: true});
  s.listErr = err;
  s.loading = false;
  paint(s);
}

// Shows the listing of folder rel, scrolled to its top or where it was.
function show(s, rel, listing, {top = false} = {}) {
  if (top) s.scrollTop = 0;
  s.rel = rel;
  s.listing = listing;
  s.loading = false;
  s.listErr = '';
  paint(s);
}

function build(s) {
  s.title = h('span', {class: 'files-title-text'}, s.tabTitle || t('session'));
  s.pathLine = h('div', {class: 'files-path'});
  s.body = h('div', {class: 'files-body'});
  s.body.addEventListener('scroll', () => {
    s.scrollTop = s.body.scrollTop;
    drawRows(s);
  });
  const panel = h(
    'aside',
    {class: 'drawer files-drawer', tabindex: '-1'},
    h('div', {class: 'drawer-title'}, fileIcon('folder'), s.title, h('button', {class: 'files-close', title: t('close'), onclick: closeFileDrawer}, '✕')),
    s.pathLine,
    (s.toolbar = h('div', {class: 'files-toolbar'})),
    s.body,
  );
  s.backdrop = h('div', {class: 'drawer-backdrop files-backdrop'}, panel);
  s.backdrop.addEventListener('mousedown', (e) => e.target === s.backdrop && closeFileDrawer());
  s.closed = openLayer(closeFileDrawer);
  document.body.append(s.backdrop);
  panel.focus();
  paint(s);
}

function chooseSort(s, key) {
  s.sort = nextSort(s.sort, key);
  paint(s);
}

function sortMenu(s, e) {
  const r = e.currentTarget.getBoundingClientRect();
  const arrow = (key) => (s.sort.key === key ? (s.sort.asc ? ' ↑' : ' ↓') : '');
  contextMenu(r.left, r.bottom + 4, [
    {label: t('files_col_name') + arrow('name'), action: () => chooseSort(s, 'name')},
    {label: t('files_col_size') + arrow('size'), action: () => chooseSort(s, 'size')},
    {label: t('files_col_mtime') + arrow('mtime'), action: () => chooseSort(s, 'mtime')},
  ]);
}

const where = (s) => pathView({posix: s.posix, rootKind: s.rootKind, rootPath: s.rootPath, rel: s.rel});

function up(s) {
  if (s.rel === where(s).home) {
    closeFileDrawer();
    views.openAccount();
    return;
  }
  list(s, parentRel(s.rel));
}

function mkdir(s) {
  promptDialog(t('ws_create_folder'), '', async (name) => {
    const n = ask(s);
    const rel = s.rel;
    try {
      const listing = parse(await call('FilesMkdir', s.hostId, s.root, rel, name));
      track('files_mkdir');
      if (isNewest(s, n)) show(s, joinRel(rel, name), listing, {top: true});
    } catch (e) {
      toast(t('ws_mkdir_failed', message(e)));
    }
  });
}

function rename(s, entry) {
  promptDialog(t('rename'), entry.name, async (name) => {
    if (name === entry.name) return;
    const n = ask(s);
    const rel = s.rel;
    try {
      const listing = parse(await call('FilesRename', s.hostId, s.root, joinRel(rel, entry.name), name));
      track('files_rename');
      if (isNewest(s, n)) show(s, rel, listing);
    } catch (e) {
      toast(t('files_rename_failed', message(e)));
    }
  });
}

function remove(s, entry) {
  confirmDialog(
    t('files_delete'),
    t('files_delete_q', entry.name),
    async () => {
      const n = ask(s);
      const rel = s.rel;
      try {
        const listing = parse(await call('FilesDelete', s.hostId, s.root, joinRel(rel, entry.name)));
        track('files_delete');
        if (isNewest(s, n)) show(s, rel, listing);
      } catch (e) {
        toast(t('files_delete_failed', message(e)));
      }
    },
    {okLabel: t('files_delete'), danger: true},
  );
}

async function askDownload(s, entry) {
  const {hostId, root} = s;
  const rel = joinRel(s.rel, entry.name);
  let stat;
  try {
    stat = parse(await call('FilesStat', hostId, root, rel));
  } catch (e) {
    toast(t('files_load_failed', message(e)));
    return;
  }
  confirmDialog(t('download'), t('files_download_q', entry.name, formatSize(stat.size)), () => download(hostId, root, rel, entry.name), {
    okLabel: t('download'),
  });
}

function openEntry(s, entry) {
  const rel = joinRel(s.rel, entry.name);
  if (entry.dir) return list(s, rel);
  if (opensInViewer(entry.name)) return openViewer(s.hostId, s.root, rel, entry.name);
  return askDownload(s, entry);
}

function rowMenu(s, entry, e) {
  e.stopPropagation();
  const r = e.currentTarget.getBoundingClientRect();
  const rel = joinRel(s.rel, entry.name);
  contextMenu(r.left, r.bottom + 4, [
    entry.dir ? null : {icon: '⬇', label: t('download'), action: () => download(s.hostId, s.root, rel, entry.name)},
    {icon: '✎', label: t('rename'), action: () => rename(s, entry)},
    {icon: '🗑', label: t('files_delete'), danger: true, action: () => remove(s, entry)},
  ].filter(Boolean));
}

function toolbar(s) {
  const {home, crumbs: path} = where(s);
  const crumb = (label, rel, last) =>
    last ? h('span', {class: 'files-crumb last'}, label) : h('button', {class: 'files-crumb', onclick: () => list(s, rel)}, label);
  const crumbs = [crumb(s.rootName || '…', home, !path.length)];
  path.forEach((c, i) => crumbs.push(h('span', {class: 'files-sep'}, '/'), crumb(c.label, c.rel, i === path.length - 1)));
  const ready = !!s.root;
  return [
    h('button', {class: 'files-tool', dataset: {act: 'up'}, title: t('dir_up'), onclick: () => up(s)}, '↑'),
    h('div', {class: 'files-crumbs'}, crumbs),
    h('button', {class: 'files-tool', dataset: {act: 'refresh'}, title: t('files_refresh'), disabled: !ready, onclick: () => list(s, s.rel)}, '⟳'),
    h('button', {class: 'files-tool', dataset: {act: 'sort'}, title: t('files_sort'), disabled: !ready, onclick: (e) => sortMenu(s, e)}, '⇅'),
    h('button', {class: 'files-tool', dataset: {act: 'upload'}, title: t('files_upload'), disabled: !ready, onclick: () => uploadHere(s)}, '⬆'),
    h('button', {class: 'files-tool', dataset: {act: 'mkdir'}, title: t('ws_create_folder'), disabled: !ready, onclick: () => mkdir(s)}, '+'),
  ];
}

function uploadHere(s) {
  const {hostId, root, rel} = s;
  upload(hostId, root, rel, () => current === s && s.hostId === hostId && s.root === root && s.rel === rel && list(s, rel));
}

function header(s) {
  const col = (key, label) =>
    h('button', {class: 'files-col ' + key, onclick: () => chooseSort(s, key)}, label + (s.sort.key === key ? (s.sort.asc ? ' ↑' : ' ↓') : ''));
  return h('div', {class: 'files-head'}, col('name', t('files_col_name')), col('size', t('files_col_size')), col('mtime', t('files_col_mtime')), h('span', {class: 'files-more'}));
}

function row(s, entry) {
  const drive = isDrive(s.rootKind, s.rel, entry.name);
  return h(
    'div',
    {class: 'files-row' + (entry.dir ? ' dir' : ''), dataset: {name: entry.name}, onclick: () => openEntry(s, entry)},
    h('span', {class: 'files-icon'}, fileIcon(drive ? 'drive' : entry.dir ? 'folder' : 'file')),
    h('span', {class: 'files-name', title: entry.name}, entry.name),
    h('span', {class: 'files-size'}, entry.dir ? '' : formatSize(entry.size)),
    h('span', {class: 'files-mtime'}, formatTime(entry.mtime)),
    drive ? h('span', {class: 'files-more'}) : h('button', {class: 'files-more', title: t('more'), onclick: (e) => rowMenu(s, entry, e)}, '⋯'),
  );
}

// Rows are drawn for the visible part of the folder only (fixed height each), so a folder of
// any size paints in one short frame.
const ROW_H = 30;
const OVERSCAN = 12;

function drawRows(s) {
  const box = s.rowsBox;
  if (!box || !box.isConnected) return;
  const top = Math.max(0, s.body.scrollTop - box.offsetTop);
  const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const last = Math.min(s.sorted.length, Math.ceil((top + s.body.clientHeight) / ROW_H) + OVERSCAN);
  if (s.drawn && s.drawn[0] === first && s.drawn[1] === last) return;
  s.drawn = [first, last];
  const rows = [];
  for (let i = first; i < last; i++) {
    const r = row(s, s.sorted[i]);
    r.style.top = i * ROW_H + 'px';
    rows.push(r);
  }
  box.replaceChildren(...rows);
}

function paint(s) {
  if (current !== s) return;
  s.toolbar.replaceChildren(...toolbar(s));
  const {crumbs, line} = where(s);
  const last = crumbs.length ? crumbs[crumbs.length - 1].label : '';
  s.title.textContent = last || s.rootName || s.tabTitle || t('session');
  s.pathLine.textContent = s.root ? line : '';
  s.rowsBox = null;
  s.drawn = null;
  let content;
  if (s.loading) content = h('div', {class: 'files-loading'}, h('div', {class: 'spinner'}));
  else if (s.listErr) content = h('div', {class: 'files-error'}, s.listErr);
  else {
    const entries = (s.listing && s.listing.entries) || [];
    s.sorted = sortEntries(entries, s.sort);
    s.rowsBox = h('div', {class: 'files-rows', style: {height: s.sorted.length * ROW_H + 'px'}});
    content = entries.length ? [header(s), s.rowsBox] : h('div', {class: 'files-empty'}, t('files_empty_dir'));
  }
  s.body.replaceChildren(...[content].flat());
  s.body.scrollTop = s.scrollTop;
  drawRows(s);
}

// Test mode: the drawer driven in the real window.
const testCfg = (env().test || {}).files;
if (testCfg) {
  import('./smoke.js').then((m) => {
    m.setLister(list);
    setTimeout(() => m.runFilesSmoke(testCfg, {openFileDrawer, fileDrawerState}), 500);
  });
}

// The account drawer's Files entry opens the drawer for the active tab.
views.openFiles = () => {
  const tab = activeTab();
  if (!tab) return;
  const local = tab.kind === 'local';
  const hostId = local ? '' : (tab.host && tab.host.hostId) || '';
  const host = local ? null : findHost(hostId) || tab.host;
  openFileDrawer(hostId, tab.sid, tab.title, hostOS(host, {isLocal: local, goos: state.goos}));
};

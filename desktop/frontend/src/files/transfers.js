// Downloads and uploads with their items in the transfer panel at the bottom right.
import {call, on} from '../bridge.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {randomBase36} from '../random.js';
import {confirmDialog} from '../ui/dialog.js';
import {actionToast, toast} from '../ui/toast.js';
import {formatSize} from './logic.js';

export const transferId = (kind) => kind + randomBase36(8);

const parse = (text) => (typeof text === 'string' ? JSON.parse(text) : text || {});

// A call's answer, with a thrown error as {ok: false, error}.
async function settle(method, ...args) {
  try {
    return parse(await call(method, ...args));
  } catch (e) {
    return {ok: false, error: e && e.message !== undefined ? e.message : String(e)};
  }
}

function panel() {
  let p = document.querySelector('.transfers');
  if (!p) document.body.append((p = h('div', {class: 'transfers'})));
  return p;
}

// An item in the panel that follows the transfer's progress events; returns remove().
function addItem(id, name, status) {
  const bar = h('div', {class: 'transfer-bar'});
  const text = h('span', {class: 'transfer-status'}, status);
  const item = h(
    'div',
    {class: 'transfer', dataset: {id}},
    h('div', {class: 'transfer-name', title: name}, name),
    h('div', {class: 'transfer-track'}, bar),
    h('div', {class: 'transfer-foot'}, text, h('a', {class: 'transfer-cancel', href: '#', onclick: (e) => (e.preventDefault(), call('FilesCancel', id))}, t('cancel'))),
  );
  panel().append(item);
  const off = on('files:progress:' + id, (v) => {
    const bytes = Number(v && v.bytes) || 0;
    const total = Number(v && v.total) || 0;
    if (total > 0) bar.style.width = Math.min(100, (bytes / total) * 100) + '%';
    text.textContent = formatSize(bytes) + (total > 0 ? ' / ' + formatSize(total) : '');
  });
  return () => {
    off();
    item.remove();
    const p = document.querySelector('.transfers');
    if (p && !p.children.length) p.remove();
  };
}

export async function download(hostId, root, rel, name) {
  const id = transferId('dl');
  const remove = addItem(id, name, t('files_downloading'));
  const r = await settle('FilesRead', hostId, root, rel, 'download', id);
  remove();
  if (r.cancelled) return r;
  if (!r.ok) {
    track('file_download', {ok: 0, ms: r.ms || 0});
    toast(t('files_download_failed', r.error || ''));
    return r;
  }
  track('file_download', {ok: 1, mode: r.mode, bytes: r.bytes, ms: r.ms});
  actionToast(t('files_download_done', r.path), t('files_reveal'), () => call('FilesReveal', r.path));
  return r;
}

// Uploads into the folder rel; `done` runs after a successful upload.
export async function upload(hostId, root, rel, done, localPath = '', overwrite = false) {
  const id = transferId('ul');
  const remove = addItem(id, t('files_upload'), t('files_uploading'));
  const r = await settle('FilesUpload', hostId, root, rel, id, localPath, overwrite);
  remove();
  if (r.cancelled) return r;
  if (r.exists) {
    confirmDialog(t('overwrite'), t('files_overwrite_q', r.name || ''), () => upload(hostId, root, rel, done, r.path, true), {
      okLabel: t('overwrite'),
      danger: true,
    });
    return r;
  }
  if (!r.ok) {
    track('files_upload', {ok: 0, ms: r.ms || 0});
    toast(t('files_upload_failed', r.error || ''));
    return r;
  }
  track('files_upload', {ok: 1, mode: r.mode, bytes: r.bytes, ms: r.ms});
  toast(t('files_upload_done', r.name || ''));
  done && done();
  return r;
}

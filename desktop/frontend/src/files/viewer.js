// The full-window viewer: the file route's page of a file in a frame that runs scripts without
// the app's origin, so a hostile file reaches neither the page, its storage nor the backend.
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {openLayer} from '../ui/overlay_focus.js';
import {viewerUrl} from './logic.js';

// The frame's own place in the window's history: every load the buttons did not cause is a new
// entry after the current one.
export function frameHistory() {
  let index = -1;
  let length = 0;
  let stepping = 0;
  return {
    loaded() {
      if (stepping) {
        stepping--;
        return;
      }
      index++;
      length = index + 1;
    },
    back() {
      if (index <= 0) return false;
      index--;
      stepping++;
      return true;
    },
    forward() {
      if (index >= length - 1) return false;
      index++;
      stepping++;
      return true;
    },
    canBack: () => index > 0,
    canForward: () => index < length - 1,
  };
}

let closeOpen = null;

export function openViewer(hostId, root, rel, name) {
  track('file_view', {kind: 'html', ok: 1});
  if (closeOpen) closeOpen();
  const hist = frameHistory();
  const frame = h('iframe', {class: 'viewer-frame', sandbox: 'allow-scripts', referrerpolicy: 'no-referrer', src: viewerUrl(hostId, root, rel)});
  const back = h('button', {class: 'viewer-btn', dataset: {act: 'back'}, title: '←', onclick: () => hist.back() && history.back()}, '←');
  const forward = h('button', {class: 'viewer-btn', dataset: {act: 'forward'}, title: '→', onclick: () => hist.forward() && history.forward()}, '→');
  const sync = () => {
    back.disabled = !hist.canBack();
    forward.disabled = !hist.canForward();
  };
  frame.addEventListener('load', () => (hist.loaded(), sync()));
  const layer = h(
    'div',
    {class: 'viewer'},
    h('div', {class: 'viewer-bar'}, back, forward, h('span', {class: 'viewer-name', title: name}, name), h('button', {class: 'viewer-btn', dataset: {act: 'close'}, title: t('close'), onclick: () => close()}, '✕')),
    frame,
  );
  function close() {
    if (!layer.isConnected) return;
    layer.remove();
    closeOpen = null;
    closed();
  }
  const closed = openLayer(close);
  sync();
  document.body.append(layer);
  closeOpen = close;
  return {frame, close};
}

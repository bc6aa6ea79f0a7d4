// Centred dialogs: confirm and prompt, which a click outside or Escape closes, and the dialogs
// that hold typed work, which only their own buttons, their close mark or Escape close.
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {openLayer} from './overlay_focus.js';

// Shows `box` on a backdrop; returns close().
export function openDialog(box, {closeOnOutside = true} = {}) {
  const backdrop = h('div', {class: 'dialog-backdrop'}, box);
  const close = () => {
    if (!backdrop.isConnected) return;
    backdrop.remove();
    closed();
  };
  const closed = openLayer(close);
  if (closeOnOutside) backdrop.addEventListener('mousedown', (e) => e.target === backdrop && close());
  document.body.append(backdrop);
  return close;
}

export function confirmDialog(title, text, onOk, {okLabel, cancelLabel, danger} = {}) {
  let close;
  const box = h(
    'div',
    {class: 'dialog'},
    h('h3', null, title),
    text ? h('p', null, text) : null,
    h(
      'div',
      {class: 'dialog-buttons'},
      h('button', {class: 'btn', onclick: () => close()}, cancelLabel || t('cancel')),
      h('button', {class: danger ? 'btn danger' : 'btn primary', onclick: () => (close(), onOk())}, okLabel || t('create')),
    ),
  );
  close = openDialog(box);
  return close;
}

export function promptDialog(title, initial, onOk) {
  let close;
  const input = h('input', {class: 'input', value: initial || ''});
  const ok = () => {
    const v = input.value.trim();
    if (!v) return;
    close();
    onOk(v);
  };
  input.addEventListener('keydown', (e) => e.key === 'Enter' && ok());
  const box = h(
    'div',
    {class: 'dialog'},
    h('h3', null, title),
    input,
    h(
      'div',
      {class: 'dialog-buttons'},
      h('button', {class: 'btn', onclick: () => close()}, t('cancel')),
      h('button', {class: 'btn primary', onclick: ok}, t('save')),
    ),
  );
  close = openDialog(box);
  input.focus();
  input.select();
  return close;
}

// Bars at the bottom centre: a plain toast for 1.8 s, an action toast for 6 s.
import {h} from '../dom.js';

function show(el, ms) {
  document.body.append(el);
  const timer = setTimeout(() => el.remove(), ms);
  return () => {
    clearTimeout(timer);
    el.remove();
  };
}

export function toast(text) {
  show(h('div', {class: 'toast'}, text), 1800);
}

export function actionToast(text, label, action) {
  let dismiss;
  const button = h('button', {onclick: () => (dismiss(), action())}, label);
  dismiss = show(h('div', {class: 'toast'}, h('span', null, text), button), 6000);
}

// The spinner over a connecting tab: at most 20 s; once output flows it goes 160 ms after the
// last chunk, and at most 3 s after the first.
import {afterTwoFrames, h} from '../dom.js';
import {t} from '../i18n.js';
import {fit} from './terminal.js';

export const LOADER_MAX_MS = 20000;
const QUIET_MS = 160;
const AFTER_FIRST_MS = 3000;

export function showLoader(tab) {
  hideLoader(tab);
  const slot = h('div', {class: 'loader-slot'});
  const el = h(
    'div',
    {class: 'loader'},
    h('div', {class: 'spinner'}),
    h('div', {class: 'loader-title'}, t('loading_session')),
    h('div', {class: 'loader-hint'}, t('loading_hint')),
    slot,
  );
  el.addEventListener('mousedown', (e) => e.preventDefault()); // the keyboard stays with the terminal
  tab.page.append(el);
  tab.loader = {el, slot, timers: [setTimeout(() => hideLoader(tab), LOADER_MAX_MS)], quiet: 0, sawOutput: false};
}

export function hideLoader(tab) {
  const l = tab.loader;
  if (!l) return;
  tab.loader = null;
  l.timers.forEach(clearTimeout);
  clearTimeout(l.quiet);
  l.el.remove();
  afterTwoFrames(() => fit(tab));
}

export function loaderSawOutput(tab) {
  const l = tab.loader;
  if (!l) return;
  if (!l.sawOutput) {
    l.sawOutput = true;
    l.timers.push(setTimeout(() => hideLoader(tab), AFTER_FIRST_MS));
  }
  clearTimeout(l.quiet);
  l.quiet = setTimeout(() => hideLoader(tab), QUIET_MS);
}

// The window's frame: the top bar (drag area, brand, tab strip, account button, window buttons)
// over the content area that holds home and one page per tab.
import {win} from './bridge.js';
import {afterTwoFrames, h} from './dom.js';
import {t} from './i18n.js';
import {activeTab, state, views} from './state.js';
import {fit} from './tabs/terminal.js';
import {focusTerminalSoon} from './ui/overlay_focus.js';

const MAX_ICON_DELAY_MS = 80;
const REFOCUS_AFTER_MS = [200, 600];

function refitActive() {
  const tab = activeTab();
  if (tab) fit(tab);
}

async function syncMaxIcon(button) {
  const max = await win.isMaximised().catch(() => false);
  button.textContent = max ? '❐' : '□';
  button.title = t('win_max');
}

export function buildShell() {
  const isFree = (e) => !e.target.closest('button, .tab, .account-btn');
  const maxButton = h('button', {class: 'win-btn', title: t('win_max')}, '□');
  const toggleMax = () => {
    win.toggleMaximise().catch(() => {});
    afterTwoFrames(refitActive);
    afterTwoFrames(() => afterTwoFrames(refitActive));
    setTimeout(() => (syncMaxIcon(maxButton), refitActive()), MAX_ICON_DELAY_MS);
    setTimeout(refitActive, 130);
  };
  maxButton.onclick = toggleMax;
  const dot = h('span', {class: 'unread-dot', hidden: true});
  const account = h('button', {class: 'account-btn', title: t('account'), onclick: () => views.openAccount()}, '☺', dot);
  const bar = h(
    'header',
    {class: state.goos === 'darwin' ? 'topbar mac' : 'topbar'},
    h('div', {class: 'brand-logo'}),
    h('div', {id: 'tabstrip', class: 'tabstrip'}),
    h('div', {class: 'spacer'}),
    account,
    h(
      'div',
      {class: 'win-buttons'},
      h('button', {class: 'win-btn', title: t('win_min'), onclick: () => win.minimise().catch(() => {})}, '–'),
      maxButton,
      h('button', {class: 'win-btn close', title: t('win_close'), onclick: () => win.quit().catch(() => {})}, '✕'),
    ),
  );
  bar.addEventListener('mousedown', (e) => {
    // A press on the bar leaves the keyboard where it was: no window button, tab or account button
    // takes it from the terminal.
    if (!e.target.closest('input, textarea')) e.preventDefault();
    if (e.button !== 0 || !isFree(e)) return;
    if (e.detail < 2) win.startDrag().catch(() => {});
    for (const ms of REFOCUS_AFTER_MS) setTimeout(focusTerminalSoon, ms);
  });
  bar.addEventListener('mouseup', (e) => isFree(e) && focusTerminalSoon());
  bar.addEventListener('dblclick', (e) => isFree(e) && toggleMax());
  const content = h('main', {id: 'content'}, h('section', {id: 'home', class: 'home-page'}));
  document.body.replaceChildren(bar, content);
  views.repaintAccount = () => (dot.hidden = !(state.feedbackUnread > 0));

  const redrawAll = () => {
    for (const tab of state.tabs) if (tab.opened) tab.term.refresh(0, tab.term.rows - 1);
  };
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && redrawAll());
  window.addEventListener('focus', () => (redrawAll(), focusTerminalSoon()));
}

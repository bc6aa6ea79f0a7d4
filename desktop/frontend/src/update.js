// Update prompts from the configuration's level: the wall that blocks the window (3) and the
// one-time recommendation (2).
import {call, win} from './bridge.js';
import {BUILD, VERSION, get, updateLevel} from './config.js';
import {h} from './dom.js';
import {t} from './i18n.js';
import {log, track} from './log.js';
import {state} from './state.js';
import {openDialog} from './ui/dialog.js';

let wall = null;
let strongShown = false;

function showAbout() {
  call('ShowAbout').catch((e) => log('WARN', 'ShowAbout failed', e));
}

function versionLine(withLatestVersion) {
  let line = `v${VERSION} (${BUILD})`;
  const latest = get(state.config, 'latest_build');
  if (latest) {
    const v = get(state.config, 'latest_version');
    line += ' → ' + (withLatestVersion && v ? 'v' + v + ' ' : '') + `(build ${latest})`;
  }
  return line;
}

// Under the wall nothing else acts: the rest of the page is inert (no focus, no pointer), and
// keyboard and clipboard events aimed anywhere but the wall stop before a terminal sees them.
const WALLED_EVENTS = ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'paste', 'copy', 'cut',
  'compositionstart', 'mousedown', 'pointerdown', 'click', 'contextmenu', 'wheel'];

function outsideWall(e) {
  if (!wall || wall.contains(e.target)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

function wallUp() {
  for (const el of document.body.children) if (el !== wall) el.inert = true;
  if (document.activeElement && !wall.contains(document.activeElement)) document.activeElement.blur();
  for (const type of WALLED_EVENTS) window.addEventListener(type, outsideWall, true);
}

function wallDown() {
  for (const type of WALLED_EVENTS) window.removeEventListener(type, outsideWall, true);
  for (const el of document.body.children) el.inert = false;
  wall.remove();
  wall = null;
}

// Shows or removes the wall for the current configuration.
export function applyUpdateWall() {
  const blocked = updateLevel(state.config) >= 3;
  if (!blocked) {
    if (wall) wallDown();
    return;
  }
  if (wall) {
    wall.querySelector('.wall-version').textContent = versionLine(true);
    return;
  }
  track('update_prompt', {level: 'block'});
  wall = h(
    'div',
    {class: 'update-wall'},
    h('button', {class: 'wall-close', title: t('close'), onclick: () => win.quit()}, '×'),
    h('div', {class: 'brand-logo big'}),
    h('h2', null, t('update_required')),
    h('p', null, t('update_required_msg')),
    h('p', {class: 'wall-version'}, versionLine(true)),
    h(
      'button',
      {
        class: 'btn primary',
        onclick: () => {
          track('update_click', {level: 'block'});
          showAbout();
        },
      },
      t('update_now'),
    ),
  );
  document.body.append(wall);
  wallUp();
}

// Once per run, when the level is 2 and not blocked.
export function applyStrongPrompt() {
  if (strongShown || updateLevel(state.config) !== 2) return;
  strongShown = true;
  track('update_prompt', {level: 'strong'});
  let close;
  const box = h(
    'div',
    {class: 'dialog'},
    h('h3', null, t('update_available')),
    h('p', null, t('update_recommend_msg')),
    h('p', {class: 'muted'}, versionLine(false)),
    h(
      'div',
      {class: 'dialog-buttons'},
      h('button', {class: 'btn', onclick: () => close()}, t('later')),
      h(
        'button',
        {
          class: 'btn primary',
          onclick: () => {
            close();
            track('update_click', {level: 'strong'});
            showAbout();
          },
        },
        t('update_now'),
      ),
    ),
  );
  close = openDialog(box);
}

// What opens on top of the terminal (drawers, dialogs, menus, the viewer) and the keyboard: each
// closes by Escape, by a click outside and by its own close, the newest first, and the active
// terminal then has the keyboard again; the window's top bar never takes it.
import {afterEach, beforeEach, describe, expect, test, vi} from 'vitest';
import {openPanel} from '../src/drawer.js';
import {openFileDrawer} from '../src/files/drawer.js';
import {openViewer} from '../src/files/viewer.js';
import {buildShell} from '../src/shell.js';
import {state} from '../src/state.js';
import {openDialog} from '../src/ui/dialog.js';
import {contextMenu} from '../src/ui/menu.js';
import {loadBridge} from './lib/bridge.js';

// No canvas here.
vi.hoisted(() => (HTMLCanvasElement.prototype.getContext = () => null));

let terminal;

beforeEach(() => {
  vi.useFakeTimers();
  window.hv = loadBridge().hv;
  buildShell();
  const host = document.createElement('div');
  host.className = 'xterm';
  terminal = host.appendChild(document.createElement('textarea'));
  document.getElementById('content').append(host);
  state.tabs = [{key: 'T', term: {focus: () => terminal.focus()}}];
  state.active = 'T';
});
afterEach(() => {
  for (let i = 0; i < 5; i++) press('Escape', document.body);
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTime(100);
const press = (key, target = document.activeElement || document.body) => {
  const e = new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true});
  target.dispatchEvent(e);
  return e;
};
const mousedown = (el) => el.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true}));

const escape = () => expect(press('Escape').defaultPrevented).toBe(true);
const outside = (el) => () => mousedown(el());
const mark = (sel) => () => document.querySelector(sel).click();
const $ = (sel) => () => document.querySelector(sel);

// name, open(), the layer's element, the ways it closes.
const LAYERS = [
  ['dialog', () => openDialog(document.createElement('div')), '.dialog-backdrop', {escape, 'a click outside': outside($('.dialog-backdrop'))}],
  ['panel', () => openPanel('account'), '.drawer-backdrop', {escape, 'a click outside': outside($('.drawer-backdrop'))}],
  ['file drawer', () => openFileDrawer('', 's'), '.files-backdrop', {escape, 'a click outside': outside($('.files-backdrop')), 'its close mark': mark('.files-close')}],
  ['menu', () => contextMenu(5, 5, [{label: 'x', action() {}}]), '.context-menu', {escape, 'a click outside': outside(() => terminal), 'an item': mark('.menu-item')}],
  ['viewer', () => openViewer('h', 'r', 'a.html', 'a.html'), '.viewer', {escape, 'its close mark': mark('.viewer [data-act=close]')}],
];

describe('layers over the terminal', () => {
  const cases = LAYERS.flatMap(([name, open, sel, ways]) => Object.entries(ways).map(([way, close]) => [name, way, open, sel, close]));
  test.each(cases)('%s closed by %s gives the terminal the keyboard', (_, __, open, sel, close) => {
    open();
    settle();
    expect(document.querySelector(sel)).not.toBe(null);
    expect(document.activeElement).not.toBe(terminal);
    close();
    expect(document.querySelector(sel)).toBe(null);
    vi.advanceTimersByTime(1); // before the page's next frame: keys typed now reach the terminal
    expect(document.activeElement).toBe(terminal);
  });

  test('Escape closes the newest layer only', () => {
    openPanel('account');
    openDialog(document.createElement('div'));
    press('Escape');
    settle();
    expect(document.querySelector('.dialog-backdrop')).toBe(null);
    expect(document.querySelector('.drawer-backdrop')).not.toBe(null);
    expect(document.activeElement).not.toBe(terminal);
    press('Escape');
    settle();
    expect(document.querySelector('.drawer-backdrop')).toBe(null);
    expect(document.activeElement).toBe(terminal);
  });

  test('Escape with nothing open is the terminal’s', () => {
    terminal.focus();
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(terminal);
  });

  test('a text field keeps the keyboard when a layer closes', () => {
    const field = document.body.appendChild(document.createElement('input'));
    const close = openDialog(document.createElement('div'));
    close();
    field.focus();
    settle();
    expect(document.activeElement).toBe(field);
    field.remove();
  });
});

describe('the top bar', () => {
  test('no press on it takes the keyboard', () => {
    const bar = document.querySelector('.topbar');
    for (const el of [...bar.querySelectorAll('button'), bar]) {
      const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0});
      el.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
  });

  test('the window shown again gives the terminal the keyboard', () => {
    document.querySelector('.win-btn').focus();
    window.dispatchEvent(new Event('focus'));
    settle();
    expect(document.activeElement).toBe(terminal);
  });
});

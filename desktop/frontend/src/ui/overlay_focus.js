// The keyboard between the terminals and what opens on top of them (drawers, dialogs, menus, the
// voice overlay, the viewer): Escape closes the newest of those layers, and once none is left and
// no text field has the keyboard, the active terminal gets it back.
import {afterTwoFrames} from '../dom.js';
import {activeTab} from '../state.js';

export const OPEN_LAYER = '.dialog-backdrop, .drawer-backdrop, .context-menu, .voice-overlay, .viewer, .update-wall';

// The close functions of the open layers, newest last.
const layers = [];

// Registers a layer that `close` takes down (Escape calls it). Returns what the layer calls once
// it is gone, however it went.
export function openLayer(close) {
  layers.push(close);
  return () => {
    const at = layers.indexOf(close);
    if (at < 0) return;
    layers.splice(at, 1);
    focusTerminalSoon();
  };
}

document.addEventListener(
  'keydown',
  (e) => {
    if (e.key !== 'Escape' || !layers.length) return;
    e.preventDefault();
    e.stopPropagation();
    layers[layers.length - 1]();
  },
  true,
);

// A text field the person is typing into, outside the terminals.
const typingElsewhere = () => {
  const el = document.activeElement;
  return !!el && el.matches('input, textarea, select, [contenteditable]') && !el.closest('.xterm');
};

function focusTerminalIfFree() {
  if (layers.length || document.querySelector(OPEN_LAYER) || typingElsewhere()) return;
  const tab = activeTab();
  if (tab && tab.term) tab.term.focus();
}

// As soon as the event at hand is done, so that keys typed right after it reach the terminal even
// while the page is slow to draw, and again once it has drawn twice.
export function focusTerminalSoon() {
  setTimeout(focusTerminalIfFree);
  afterTwoFrames(focusTerminalIfFree);
}

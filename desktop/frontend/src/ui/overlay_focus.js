// Gives the keyboard back to the active terminal once nothing else is open on top of it.
import {afterTwoFrames} from '../dom.js';
import {activeTab} from '../state.js';

export const OPEN_LAYER = '.dialog-backdrop, .context-menu, .voice-overlay, .update-wall';

export function focusTerminalSoon() {
  afterTwoFrames(() => {
    if (document.querySelector(OPEN_LAYER)) return;
    const tab = activeTab();
    if (tab && tab.term) tab.term.focus();
  });
}

// A tab's terminal emulator: options, its renderer (renderer.js), fitting to its page, input
// while attached (through the tab's link), the clipboard keys and output as bytes.
import {FitAddon} from '@xterm/addon-fit';
import {Terminal} from '@xterm/xterm';

import {call, clip} from '../bridge.js';
import {afterTwoFrames} from '../dom.js';
import {log, track} from '../log.js';
import {fontOf, themeOf} from '../settings.js';
import {state} from '../state.js';
import {binaryToBase64, textToBase64} from './bytes.js';
import {clipboardAction, pastedFilesText} from './paste.js';
import {loadRenderer, renderer} from './renderer.js';

export function createTerminal(tab) {
  const s = state.settings;
  const term = new Terminal({
    fontFamily: fontOf(s),
    fontSize: s.fontSize,
    cursorBlink: true,
    cursorStyle: 'bar',
    cursorInactiveStyle: 'none',
    theme: themeOf(s),
    allowProposedApi: true,
  });
  tab.term = term;
  tab.fitAddon = new FitAddon();
  term.loadAddon(tab.fitAddon);
  term.onData((data) => sendInput(tab, textToBase64(data)));
  term.onBinary((data) => sendInput(tab, binaryToBase64(data)));
  term.attachCustomKeyEventHandler((e) => clipboardKey(tab, e));
  unansweredInReplays(tab);
}

// The queries the emulator answers: device attributes, status and cursor reports, modes, status
// strings and colours. A handler that returns true takes the sequence from the emulator's own.
const CSI_QUERIES = [
  {final: 'c'},
  {prefix: '>', final: 'c'},
  {final: 'n'},
  {prefix: '?', final: 'n'},
  {intermediates: '$', final: 'p'},
  {prefix: '?', intermediates: '$', final: 'p'},
];
const COLOUR_QUERIES = [4, 10, 11, 12];

function unansweredInReplays(tab) {
  const parser = tab.term.parser;
  const replayed = () => tab.replaying;
  for (const id of CSI_QUERIES) parser.registerCsiHandler(id, replayed);
  parser.registerDcsHandler({intermediates: '$', final: 'q'}, replayed);
  for (const ident of COLOUR_QUERIES) parser.registerOscHandler(ident, (data) => tab.replaying && data.includes('?'));
}

// What is written from here to replayEnds is a replay: drawn, its queries left unanswered. Both
// take effect in the order of the writes.
export function replayBegins(tab) {
  tab.term.write('', () => (tab.replaying = true));
}

// A sequence the replay left unfinished is cancelled (CAN), so that live output cannot complete it
// into a query.
export function replayEnds(tab) {
  tab.term.write('\x18', () => (tab.replaying = false));
}

function sendInput(tab, b64) {
  if (tab.capture) return tab.capture.push(b64);
  if (tab.attached) tab.link.input(b64);
}

// What the emulator sends while fn runs, instead of sending it.
function captured(tab, fn) {
  tab.capture = [];
  try {
    fn();
    return tab.capture;
  } finally {
    tab.capture = null;
  }
}

// Opens the emulator into the tab's page, the first time the tab is shown. It draws with the DOM
// until the page's renderer is chosen.
export function openTerminal(tab) {
  if (tab.opened) return;
  tab.opened = true;
  tab.page.style.background = themeOf(state.settings).background;
  tab.term.open(tab.termEl);
  tab.rendererLoaded = renderer().then((kind) => {
    if (tab.closing) return;
    try {
      loadRenderer(tab.term, kind);
      tab.renderer = kind;
    } catch (e) {
      tab.renderer = 'dom';
      log('WARN', `terminal renderer ${kind} failed, using DOM`, e);
    }
    log('INFO', 'terminal renderer = ' + tab.renderer);
  });
  const textarea = tab.termEl.querySelector('textarea');
  if (textarea) textarea.addEventListener('paste', (e) => (e.preventDefault(), e.stopImmediatePropagation()), true);
  tab.termEl.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    paste(tab);
  });
  // The emulator's own box, which both the window and the key bar size.
  tab.resizeObserver = new ResizeObserver(() => {
    if (tab.termEl.clientWidth >= 10) fit(tab);
  });
  tab.resizeObserver.observe(tab.termEl);
  fit(tab); // the first attach then asks for the page's size
}

// Sizes the emulator to its page and, when attached, tells the backend.
export function fit(tab) {
  if (!tab.opened || tab.closing) return;
  try {
    tab.fitAddon.fit();
  } catch {
    return;
  }
  if (tab.attached) tab.link.resize(tab.term.cols, tab.term.rows);
}

// A tab just shown: fit now-ish, then again while its layout settles.
export function refitSoon(tab) {
  afterTwoFrames(() => fit(tab));
  for (const ms of [120, 360, 700]) setTimeout(() => fit(tab), ms);
  if (document.fonts) document.fonts.ready.then(() => fit(tab));
}

// Session output into the emulator; parsed() once it is in the emulator's buffer. The benchmark's
// tap counts it there too, told when the bytes reached the page.
export function writeOutput(tab, bytes, parsed) {
  const arrived = tab.tap ? performance.now() : 0;
  tab.term.write(bytes, () => {
    if (tab.tap) tab.tap(bytes, arrived);
    parsed();
  });
}

// Disposes of the emulator once what was written to it is parsed and the frames it asked for have
// run: disposed with its own timers pending (a terminal just opened, a screen just reset), it
// trips over them.
export function disposeTerminal(tab) {
  tab.term.write('', () => afterTwoFrames(() => tab.term.dispose()));
}

// Clears the emulator after what was written before and ahead of what comes next.
export function resetScreen(tab) {
  tab.term.write('', () => tab.term.reset());
}

export function redLine(tab, text) {
  tab.term.write('\r\n\x1b[31m' + text + '\x1b[0m\r\n');
}

export function greyLine(tab, text) {
  tab.term.write('\r\n\x1b[90m' + text + '\x1b[0m\r\n');
}

function clipboardKey(tab, e) {
  const action = clipboardAction(state.goos, e, tab.term.hasSelection());
  if (!action) return true;
  e.preventDefault();
  if (action === 'paste') paste(tab);
  else copy(tab);
  if (action === 'copy-clear') tab.term.clearSelection();
  return false;
}

function copy(tab) {
  const text = tab.term.getSelection();
  if (!text) return;
  clip.writeText(text).catch(() => {});
  track('copy_action');
}

// Clipboard text through the emulator; else the clipboard's files, else a saved image. The paste
// keeps its place before what is typed while the clipboard is read.
export async function paste(tab) {
  if (!tab.attached) return;
  const held = tab.link.hold();
  const fill = (inputs) => held(tab.attached ? inputs : []);
  const text = await clip.readText().catch(() => '');
  if (text) {
    fill(captured(tab, () => tab.term.paste(text)));
    return;
  }
  const files = await call('ClipboardFiles').catch(() => '');
  const image = files ? '' : await call('ClipboardImageFile').catch(() => '');
  if (!files && !image) return fill([]);
  track('paste_image', {kind: files ? 'file' : 'bitmap'});
  const pasted = pastedFilesText(files || image, tab.term.modes.bracketedPasteMode);
  fill(pasted ? [textToBase64(pasted)] : []);
}

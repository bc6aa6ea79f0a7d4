// The terminal's clipboard keys, and what a paste of clipboard files sends: ClipboardFiles' text
// as the backend made it (each path already quoted for a shell) or the path of a saved clipboard
// image, with control characters and bracketed-paste markers removed, in bracketed-paste markers
// only when the program turned that mode on.

const MARKERS = /\x1b\[20[01]~/g;
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

// "" when nothing is left.
export function pastedFilesText(text, bracketed) {
  const p = String(text).replace(MARKERS, '').replace(CONTROLS, '');
  if (!p.trim()) return '';
  return bracketed ? `\x1b[200~${p}\x1b[201~` : p;
}

// What a key press does to the clipboard: "paste", "copy", "copy-clear" (copy, then clear the
// selection) or "" (the key goes to the terminal). On darwin the keys are Cmd+V, Cmd+Shift+C and
// Cmd+C with a selection; on windows the same with Ctrl. Elsewhere Ctrl+Shift+V and Shift+Insert
// paste, Ctrl+Shift+C copies and Ctrl+C with a selection copies, while Ctrl+V is the program's
// (quoted insert in a shell or an editor).
export function clipboardAction(goos, e, hasSelection) {
  if (e.type !== 'keydown' || e.altKey) return '';
  const key = e.key.toLowerCase();
  const mod = goos === 'darwin' ? e.metaKey : e.ctrlKey;
  if (goos !== 'darwin' && goos !== 'windows') {
    if (key === 'insert' && e.shiftKey && !e.ctrlKey && !e.metaKey) return 'paste';
    if (mod && e.shiftKey && key === 'v') return 'paste';
  } else if (mod && !e.shiftKey && key === 'v') {
    return 'paste';
  }
  if (mod && key === 'c') return e.shiftKey ? 'copy' : hasSelection ? 'copy-clear' : '';
  return '';
}

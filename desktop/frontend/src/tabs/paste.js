// What a paste of clipboard files sends: ClipboardFiles' text as the backend made it (each path
// already quoted for a shell) or the path of a saved clipboard image, with control characters and
// bracketed-paste markers removed, in bracketed-paste markers only when the program turned that
// mode on.

const MARKERS = /\x1b\[20[01]~/g;
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

// "" when nothing is left.
export function pastedFilesText(text, bracketed) {
  const p = String(text).replace(MARKERS, '').replace(CONTROLS, '');
  if (!p.trim()) return '';
  return bracketed ? `\x1b[200~${p}\x1b[201~` : p;
}

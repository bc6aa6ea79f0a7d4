// What a paste of clipboard files sends: the path text without control characters, quoted when
// it holds white space, in bracketed-paste markers only when the program turned that mode on.
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

export function quotePath(text) {
  const p = String(text).replace(CONTROLS, '');
  return /\s/.test(p) && !/^["']/.test(p) ? `"${p}"` : p;
}

export function pastedFilesText(text, bracketed) {
  const p = quotePath(text);
  return bracketed ? `\x1b[200~${p}\x1b[201~` : p;
}

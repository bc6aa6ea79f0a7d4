// What a paste of clipboard files sends: each path quoted for a POSIX shell on its own, control
// characters removed, in bracketed-paste markers only when the program turned that mode on.

// Characters no shell gives a meaning to; a path of these alone goes as it is.
const PLAIN = /^[A-Za-z0-9_./:@%+=,-]+$/;
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

// One path, in single quotes unless it is plain ('\'' stands for a quote inside).
export function quotePath(path) {
  const p = String(path).replace(CONTROLS, '');
  if (!p) return '';
  return PLAIN.test(p) ? p : `'${p.replaceAll("'", "'\\''")}'`;
}

// The paths of ClipboardFiles' answer: joined with one blank, a path that holds a blank or a tab
// in double quotes.
export function clipboardPaths(text) {
  const s = String(text);
  const paths = [];
  let i = 0;
  while (i < s.length) {
    if (s[i] === ' ') {
      i++;
      continue;
    }
    if (s[i] === '"') {
      const end = closingQuote(s, i + 1);
      if (end > 0) {
        paths.push(s.slice(i + 1, end));
        i = end + 1;
        continue;
      }
    }
    const end = s.indexOf(' ', i) < 0 ? s.length : s.indexOf(' ', i);
    paths.push(s.slice(i, end));
    i = end;
  }
  return paths;
}

// The quote that ends a quoted path: the first one followed by a blank or the end.
function closingQuote(s, from) {
  for (let j = s.indexOf('"', from); j >= 0; j = s.indexOf('"', j + 1)) {
    if (j + 1 === s.length || s[j + 1] === ' ') return j;
  }
  return -1;
}

// "" when no path is left.
export function pastedFilesText(paths, bracketed) {
  const p = paths.map(quotePath).filter(Boolean).join(' ');
  if (!p) return '';
  return bracketed ? `\x1b[200~${p}\x1b[201~` : p;
}

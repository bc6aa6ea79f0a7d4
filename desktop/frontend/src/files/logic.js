// The file drawer's pure rules: the root it opens on, the order of a listing, sizes, times, and
// the viewer's addresses.

// Extensions (lower case, after the last ".") that open in the viewer instead of downloading.
// Not PDF: the window's PDF viewer works only at the app's own origin, which would hand a
// hostile PDF the page's rights, so PDFs are downloaded.
export const VIEWER_EXTS = new Set(
  ('html htm svg png jpg jpeg gif webp bmp ico avif txt text log md markdown json csv tsv xml yaml yml ini ' +
    'conf toml env css js ts jsx tsx mjs cjs py go rs rb php java kt c cc cpp h hpp cs swift sh bash zsh sql').split(' '),
);

export function extOf(name) {
  const s = String(name || '');
  const dot = s.lastIndexOf('.');
  return dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
}

export const opensInViewer = (name) => VIEWER_EXTS.has(extOf(name));

// The root to open: the session's, else the first "computer", else the first "home", else the
// first. Null when there is none.
export function chooseRoot(answer) {
  const roots = (answer && Array.isArray(answer.roots) && answer.roots) || [];
  if (!roots.length) return null;
  const session = answer.session || {};
  const named = session.root && roots.find((r) => r.id === session.root);
  if (named) return {root: named, rel: String(session.rel || '')};
  const root = roots.find((r) => r.kind === 'computer') || roots.find((r) => r.kind === 'home') || roots[0];
  return {root, rel: ''};
}

// The label of a root: "This PC" for the computer, else its path's last element, its name, its id.
export function rootLabel(root, thisPC) {
  if (root.kind === 'computer') return thisPC;
  const parts = String(root.path || '')
    .replace(/[/\\]+$/, '')
    .split(/[/\\]/);
  return parts[parts.length - 1] || root.name || root.id;
}

// localeCompare with numeric collation and base sensitivity, one collator for every comparison.
const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
const byName = (a, b) => collator.compare(String(a.name), String(b.name));

// Folders first, then by the key in its direction, ties by name ascending.
export function sortEntries(entries, {key, asc}) {
  const dir = asc ? 1 : -1;
  return [...(entries || [])].sort((a, b) => {
    if (!!a.dir !== !!b.dir) return a.dir ? -1 : 1;
    const c = key === 'name' ? byName(a, b) : (Number(a[key]) || 0) - (Number(b[key]) || 0);
    return c * dir || byName(a, b);
  });
}

// The sort after choosing `key`: the current key flips, another starts ascending for the name
// and descending for size and time.
export const nextSort = (sort, key) => (sort.key === key ? {key, asc: !sort.asc} : {key, asc: key === 'name'});

const UNITS = ['KB', 'MB', 'GB', 'TB'];
export function formatSize(n) {
  let v = Number(n) || 0;
  if (v < 1024) return v + ' B';
  let u = -1;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  return (v >= 100 ? String(Math.round(v)) : v.toFixed(1)) + ' ' + UNITS[u];
}

const pad = (n) => String(n).padStart(2, '0');
// Unix seconds as local YYYY-MM-DD HH:MM.
export function formatTime(sec) {
  if (!sec) return '';
  const d = new Date(sec * 1000);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

export const joinRel = (rel, name) => (rel ? rel + '/' + name : name);
export const parentRel = (rel) => (rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '');
export const segments = (rel) => (rel ? rel.split('/') : []);

// The file service names this PC's folders as Windows does ("C:", "C:/a/b" below the computer
// root). A host of another system shows them as it writes them itself: its drive C: is "/", and
// the list of drives above it is left out.
const POSIX_DRIVE = 'C:';
const onPosixDrive = (posix, rootKind, rel) => posix && rootKind === 'computer' && (segments(rel)[0] || '').toUpperCase() === POSIX_DRIVE;

// The folder a drawer opens on: the top of the computer root is "/" on such a host.
export const startRel = (posix, rootKind, rel) => (posix && rootKind === 'computer' && !rel ? POSIX_DRIVE : rel);

// Where folder rel is, as its host writes it: `home` (the rel of the root's own crumb, where Up
// leaves the drawer), the crumbs after it ({label, rel}) and the path line.
export function pathView({posix, rootKind, rootPath, rel}) {
  const segs = segments(rel);
  const drive = onPosixDrive(posix, rootKind, rel);
  const home = drive ? segs[0] : '';
  const shown = drive ? segs.slice(1) : segs;
  const crumbs = shown.map((label, i) => ({label, rel: joinRel(home, shown.slice(0, i + 1).join('/'))}));
  const line = drive ? '/' + shown.join('/') : String(rootPath || '').replace(/[/\\]+$/, '') + '/' + rel;
  return {home, crumbs, line};
}

// The file route's address of a file: host and root escaped, each path segment escaped.
export function viewerUrl(hostId, root, rel, doc = true) {
  const path = segments(rel).map(encodeURIComponent).join('/');
  return '/hvhost/' + encodeURIComponent(hostId || '') + '/' + encodeURIComponent(root) + '/' + path + (doc ? '?doc=1' : '');
}

// The drive rows at the top of a computer root ("C:").
export const isDrive = (rootKind, rel, name) => rootKind === 'computer' && !rel && /^[A-Za-z]:$/.test(name);

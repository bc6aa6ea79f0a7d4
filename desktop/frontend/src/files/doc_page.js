// The script of the file route's document pages (/hvviewer/doc.js): decodes the file the page
// carries as Base64, then renders Markdown (marked, then DOMPurify) or highlights source text.
// It runs in the viewer's sandboxed frame with the globals of the viewer folder's libraries.

// Auto-detection of the language is skipped for larger texts.
export const AUTO_LIMIT = 1 << 20;

export function decodeBase64Utf8(b64) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder('utf-8').decode(bytes);
}

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'})[c]);

// Extensions of plain text: never worth detecting a language for (detection over a large log
// takes the window's thread for many seconds).
const PLAIN = new Set(['txt', 'text', 'log', 'csv', 'tsv', 'env', 'conf']);

// Highlighted HTML for `text`: in `lang` when the highlighter knows it, else detected (small
// texts only), else escaped plain text.
export function highlight(hljs, text, lang) {
  if (PLAIN.has(lang)) return escapeHtml(text);
  try {
    if (lang && hljs.getLanguage(lang)) return hljs.highlight(text, {language: lang, ignoreIllegals: true}).value;
    if (text.length <= AUTO_LIMIT) return hljs.highlightAuto(text).value;
  } catch {
    // plain below
  }
  return escapeHtml(text);
}

// Elements and attributes no document may keep, beyond what DOMPurify drops by default.
const FORBID_TAGS = ['style', 'form', 'input', 'button', 'textarea', 'select', 'base', 'meta', 'link', 'object', 'embed', 'iframe', 'frame', 'frameset'];
const FORBID_ATTR = ['srcdoc', 'action', 'formaction', 'xlink:href', 'style'];

export function renderMarkdown({marked, hljs, DOMPurify}, text) {
  const renderer = new marked.Renderer();
  renderer.code = ({text: code, lang}) => {
    const name = String(lang || '').split(/\s/)[0];
    const cls = name && hljs.getLanguage(name) ? ' language-' + escapeHtml(name) : '';
    return '<pre><code class="hljs' + cls + '">' + highlight(hljs, code, name) + '</code></pre>\n';
  };
  const html = marked.parse(text, {renderer, gfm: true, async: false});
  return DOMPurify.sanitize(html, {FORBID_TAGS, FORBID_ATTR, ALLOW_DATA_ATTR: false});
}

export function render(doc, libs) {
  const data = doc.getElementById('hv-doc');
  const text = decodeBase64Utf8(data ? data.textContent.trim() : '');
  const body = doc.body;
  const note = body.dataset.note;
  if (note) body.prepend(Object.assign(doc.createElement('div'), {className: 'hv-note', textContent: note}));
  if (body.dataset.kind === 'md') {
    const col = doc.createElement('article');
    col.className = 'hv-md';
    col.innerHTML = renderMarkdown(libs, text);
    body.append(col);
  } else {
    const pre = doc.createElement('pre');
    pre.className = 'hv-src';
    const code = doc.createElement('code');
    code.className = 'hljs';
    code.innerHTML = highlight(libs.hljs, text, body.dataset.lang);
    pre.append(code);
    body.append(pre);
  }
  // Links never navigate the window: in-page anchors scroll; web links are tried in this frame,
  // where the window refuses the navigation and hands the address to the system's opener; the
  // rest do nothing.
  doc.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[href]');
    if (!a) return;
    const href = a.getAttribute('href');
    if (href.startsWith('#')) return;
    if (/^(https?:|mailto:)/i.test(href)) a.target = '_self';
    else e.preventDefault();
  });
}

if (typeof window !== 'undefined' && window.hljs && !window.__hvDocTest) {
  render(document, {marked: window.marked, hljs: window.hljs, DOMPurify: window.DOMPurify});
}

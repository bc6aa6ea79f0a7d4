// The context menu at the pointer, kept 8 px inside the window; any click outside or Escape closes
// it.
// items: [{icon, label, action, danger}] with "-" for a separator.
import {h} from '../dom.js';
import {openLayer} from './overlay_focus.js';

let closeOpen = null;

export function contextMenu(x, y, items) {
  if (closeOpen) closeOpen();
  const menu = h(
    'div',
    {class: 'context-menu'},
    items.map((it) =>
      it === '-'
        ? h('div', {class: 'menu-sep'})
        : h(
            'div',
            {class: it.danger ? 'menu-item danger' : 'menu-item', onclick: () => (close(), it.action())},
            h('span', {class: 'menu-icon'}, it.icon || ''),
            h('span', null, it.label),
          ),
    ),
  );
  const outside = (e) => !menu.contains(e.target) && close();
  function close() {
    if (!menu.isConnected) return;
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
    closeOpen = null;
    closed();
  }
  const closed = openLayer(close);
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - r.width - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - r.height - 8)) + 'px';
  setTimeout(() => document.addEventListener('mousedown', outside, true));
  closeOpen = close;
  return close;
}

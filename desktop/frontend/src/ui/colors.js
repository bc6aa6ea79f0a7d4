// The colour chooser: six colours and "×" for none.
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {openDialog} from './dialog.js';

export const COLORS = ['#4488ff', '#3ddc84', '#e8b64c', '#ff6666', '#a06cff', '#22b8cf'];

// onPick(colour) with "" for none.
export function chooseColor(onPick) {
  let close;
  const pick = (c) => (close(), onPick(c));
  const box = h(
    'div',
    {class: 'dialog'},
    h('h3', null, t('choose_color')),
    h(
      'div',
      {class: 'color-row'},
      COLORS.map((c) => h('button', {class: 'swatch', style: {background: c}, title: c, onclick: () => pick(c)})),
      h('button', {class: 'swatch none', onclick: () => pick('')}, '×'),
    ),
  );
  close = openDialog(box);
}

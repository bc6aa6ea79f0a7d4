// The dialog that explains how to make a host's direct UDP port reachable, and checks it.
import {call} from '../bridge.js';
import {h} from '../dom.js';
import {fill, t} from '../i18n.js';
import {track} from '../log.js';
import {findHost} from '../state.js';
import {openDialog} from '../ui/dialog.js';
import {splitHostPort} from './hostport.js';

export function openDirectSetup(port, hostId, sid) {
  let close;
  const status = h('div', {class: 'direct-status'});
  const check = h('button', {class: 'btn', onclick: () => run()}, t('direct_check'));
  const reconnect = h(
    'button',
    {
      class: 'btn primary',
      style: {display: 'none'},
      onclick: () => {
        track('p2p_upgrade', {via: 'setup'});
        call('TryUpgradeP2p', sid).catch(() => {});
        close();
      },
    },
    t('direct_reconnect'),
  );
  const box = h(
    'div',
    {class: 'dialog wide'},
    h('h3', null, t('direct_setup_title')),
    h('p', null, t('direct_setup_body', port)),
    h('pre', {class: 'direct-steps'}, everyPlaceholder(t('direct_setup_steps'), port)),
    status,
    h('div', {class: 'dialog-buttons'}, check, reconnect, h('button', {class: 'btn', onclick: () => close()}, t('close'))),
  );
  close = openDialog(box);

  async function run() {
    const host = findHost(hostId);
    const addr = host && host.publicAddr;
    if (!addr) return;
    status.className = 'direct-status';
    status.textContent = t('direct_checking');
    const ok = await call('ProbeDirectPort', splitHostPort(addr).host, port).catch(() => false);
    if (ok) {
      status.className = 'direct-status ok';
      status.textContent = '✓ ' + t('direct_reachable', port);
      check.style.display = 'none';
      if (sid) reconnect.style.display = '';
    } else {
      status.className = 'direct-status bad';
      status.textContent = '✗ ' + t('direct_unreachable', port);
    }
  }
  run();
}

const everyPlaceholder = (text, value) => fill(text, text.split('%s').slice(1).map(() => value));

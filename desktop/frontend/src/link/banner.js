// The banner of a remote tab on the relay: why it is not direct, and a way to try.
import {call} from '../bridge.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {directPortOf} from './direct.js';
import {openDirectSetup} from './direct_setup.js';
import {Status} from '../tabs/status.js';

export const RETRY_P2P_MS = 22000;

const wanted = (tab) =>
  tab.kind === 'remote' && tab.status === Status.connected && !tab.direct && !tab.relayBannerClosed && !tab.closing;

export async function updateBanner(tab) {
  if (!wanted(tab)) return removeBanner(tab);
  const vpn = await call('IsVpnActive').catch(() => false);
  if (!wanted(tab)) return removeBanner(tab);
  const port = vpn ? 0 : directPortOf(tab.host.hostId);
  const text = vpn ? t('relay_banner_vpn') : port ? t('relay_banner_open', port) : t('relay_banner');
  const action = port
    ? h('button', {class: 'banner-btn', onclick: () => openDirectSetup(port, tab.host.hostId, tab.sid)}, t('direct_enable'))
    : tryDirectButton(tab);
  removeBanner(tab);
  tab.banner = h(
    'div',
    {class: 'relay-banner'},
    h('span', {class: 'banner-text'}, text),
    action,
    h(
      'button',
      {
        class: 'banner-close',
        onclick: () => {
          tab.relayBannerClosed = true;
          removeBanner(tab);
        },
      },
      '✕',
    ),
  );
  tab.page.append(tab.banner);
}

function tryDirectButton(tab) {
  const b = h('button', {class: 'banner-btn'}, t('relay_try_p2p'));
  b.onclick = () => {
    b.disabled = true;
    track('p2p_upgrade');
    call('TryUpgradeP2p', tab.sid).catch(() => {});
    setTimeout(() => {
      if (wanted(tab)) b.disabled = false;
    }, RETRY_P2P_MS);
  };
  return b;
}

export function removeBanner(tab) {
  if (tab.banner) tab.banner.remove();
  tab.banner = null;
}

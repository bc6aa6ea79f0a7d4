// Attaching a tab through the backend: local sessions through the session daemon, remote ones
// through the link machine; then the session's events.
import {call, on} from '../bridge.js';
import {get} from '../config.js';
import {controlBase, svc} from '../control.js';
import {t} from '../i18n.js';
import {log, track} from '../log.js';
import {removeBanner, updateBanner} from '../link/banner.js';
import {offerRelayLink, removeOverlay, removeRelayLink, showFailure, showGone, showTakeover} from '../link/overlays.js';
import {randomBase36} from '../random.js';
import {findHost, state, views} from '../state.js';
import {confirmDialog} from '../ui/dialog.js';
import {saveTabs} from './persist.js';
import {onSessionEvent} from './agent.js';
import {hideLoader, loaderSawOutput, showLoader} from './loader.js';
import {greyLine, redLine, writeOutput} from './terminal.js';

export const RELAY_OFFER_MS = 60000;

const pendingKey = () => 'pend-' + randomBase36(10);

export function connect(tab) {
  if (tab.closing) return;
  return tab.kind === 'local' ? connectLocal(tab) : connectRemote(tab);
}

export function dropSubscriptions(tab) {
  for (const off of tab.subs) off();
  tab.subs = [];
}

function begin(tab, overlayKind) {
  dropSubscriptions(tab);
  removeOverlay(tab, overlayKind);
  tab.attached = false;
  if (tab.sid) tab.term.reset();
  tab.status = tab.sid ? 'reconnecting' : 'connecting';
  showLoader(tab);
  views.repaintStrip();
}

const size = (tab) => ({cols: tab.term.cols, rows: tab.term.rows});

function postNameAndVibe(tab, hostId, wasNew) {
  if (!state.account || !hostId) return;
  if (tab.title) svc.sessionName(hostId, tab.sid, tab.title);
  if (wasNew && tab.vibe !== undefined) svc.sessionVibeBar(hostId, tab.sid, tab.vibe ? 1 : 2);
}

async function openLocalSession(tab, cols, rows) {
  return call('OpenSession', tab.sid || '', tab.shell || '', tab.config || '', cols, rows);
}

async function connectLocal(tab) {
  begin(tab, 'kicked');
  const {cols, rows} = size(tab);
  const wasNew = !tab.sid;
  let sid;
  try {
    sid = await openLocalSession(tab, cols, rows);
  } catch (first) {
    if (String(first.message).includes('session-gone')) return tab.closing || showGone(tab);
    await call('EnsureHostRunning').catch(() => {});
    try {
      sid = await openLocalSession(tab, cols, rows);
    } catch (e) {
      if (tab.closing) return;
      if (String(e.message).includes('session-gone')) return showGone(tab);
      log('ERROR', 'openLocal attach failed sid=' + (tab.sid || ''), e);
      hideLoader(tab);
      tab.status = 'error';
      redLine(tab, t('open_failed') + e.message);
      views.repaintStrip();
      return;
    }
  }
  if (tab.closing) {
    call('CloseSession', sid).catch(() => {});
    return;
  }
  tab.sid = sid;
  tab.attached = true;
  tab.status = 'connected';
  tab.sentSize = {cols, rows};
  postNameAndVibe(tab, state.localHostId, wasNew);
  track('connect_result', {mode: 'local', ok: 1});
  subscribe(tab, false);
  views.repaintStrip();
}

// The host's public key: the tab's, else the host list's, else a fresh host list's.
async function findPubKey(tab) {
  if (tab.host.pubKey || !state.account) return;
  let host = findHost(tab.host.hostId);
  if (!host || !host.pubKey) {
    const hosts = await svc.hosts().catch(() => []);
    host = hosts.find((x) => x.hostId === tab.host.hostId);
  }
  if (host && host.pubKey) {
    tab.host.pubKey = host.pubKey;
    saveTabs();
  }
}

function clearPending(tab) {
  clearTimeout(tab.relayTimer);
  removeRelayLink(tab);
}

async function connectRemote(tab) {
  begin(tab, 'failure');
  await findPubKey(tab);
  if (tab.closing) return;
  if (get(state.config, 'require_e2e') && !tab.host.pubKey) {
    hideLoader(tab);
    tab.status = 'error';
    redLine(tab, t('e2e_required'));
    showFailure(tab);
    views.repaintStrip();
    return;
  }
  tab.status = tab.sid ? 'reconnecting' : 'connecting';
  showLoader(tab);
  tab.connKey = pendingKey();
  const startedAt = Date.now();
  clearTimeout(tab.relayTimer);
  tab.relayTimer = setTimeout(() => offerRelayLink(tab), RELAY_OFFER_MS);
  const {cols, rows} = size(tab);
  const wasNew = !tab.sid;
  const h = tab.host;
  let sid;
  try {
    sid = await call(
      'OpenRemoteSession',
      tab.connKey,
      controlBase(),
      state.account ? state.account.token : '',
      {hostId: h.hostId || '', token: h.token || '', pubKey: h.pubKey || ''},
      tab.shell || '',
      cols,
      rows,
      tab.proxy || '',
      tab.sid || '',
      tab.config || '',
      tab.attachTarget || '',
    );
  } catch (e) {
    clearPending(tab);
    if (!tab.closing) remoteFailed(tab, e);
    return;
  }
  clearPending(tab);
  if (tab.closing) {
    call('CloseRemoteSession', sid).catch(() => {});
    return;
  }
  tab.sid = tab.connKey = sid;
  tab.attached = true;
  tab.status = 'connected';
  tab.sentSize = {cols, rows};
  if (wasNew) track('session_create', {host_os: h.os || '', ws: tab.config ? 1 : 0, proxy: tab.proxy ? 1 : 0});
  track('session_attach', {kind: wasNew ? 'new' : 'resume', ms: Date.now() - startedAt});
  postNameAndVibe(tab, h.hostId, wasNew);
  subscribe(tab, true);
  const [direct, e2e] = await Promise.all([
    call('RemoteIsDirect', sid).catch(() => false),
    call('RemoteIsE2E', sid).catch(() => false),
  ]);
  tab.direct = !!direct;
  tab.e2e = !!e2e;
  updateBanner(tab);
  views.repaintStrip();
}

function remoteFailed(tab, e) {
  const msg = String(e && e.message);
  const h = tab.host;
  if (msg.includes('host-key-changed')) {
    track('err', {kind: 'e2e_mismatch'});
    hideLoader(tab);
    tab.status = 'error';
    views.repaintStrip();
    confirmDialog(
      t('e2e_changed_title'),
      t('e2e_changed_body', h.name || h.hostId),
      () => {
        call('TrustHostKey', h.hostId, h.pubKey || '')
          .catch(() => {})
          .then(() => connect(tab));
      },
      {okLabel: t('e2e_trust'), danger: true},
    );
    return;
  }
  if (msg.includes('session-gone')) return showGone(tab);
  hideLoader(tab);
  tab.status = 'error';
  if (msg.includes('host_too_low')) {
    redLine(tab, t('host_too_low'));
  } else {
    log('ERROR', 'openRemote connect failed host=' + (h.name || '') + ' sid=' + (tab.sid || ''), e);
    track('err', {kind: 'connect'});
    redLine(tab, t('open_failed') + msg);
  }
  showFailure(tab);
  views.repaintStrip();
}

// The session's events; remote tabs get the link events too.
function subscribe(tab, remote) {
  const sub = (prefix, fn) => tab.subs.push(on(prefix + tab.sid, fn));
  sub('term:out:', (b64) => {
    writeOutput(tab, b64);
    loaderSawOutput(tab);
  });
  sub('term:exit:', () => {
    tab.attached = false;
    hideLoader(tab);
    tab.status = 'ended';
    greyLine(tab, '[' + t('session_ended') + ']');
    removeBanner(tab);
    views.repaintStrip();
  });
  sub('term:kicked:', () => {
    tab.attached = false;
    tab.status = 'kicked';
    showTakeover(tab);
    removeBanner(tab);
    views.repaintStrip();
  });
  sub('term:event:', (json) => onSessionEvent(tab, json));
  if (!remote) return;
  sub('term:reconn:', () => {
    tab.attached = false;
    tab.status = 'reconnecting';
    showFailure(tab);
    updateBanner(tab);
    track('reconnect');
    clearTimeout(tab.relayTimer);
    tab.relayTimer = setTimeout(() => tab.status === 'reconnecting' && offerRelayLink(tab), RELAY_OFFER_MS);
    views.repaintStrip();
  });
  sub('term:gone:', () => showGone(tab));
  sub('term:link:', (mode) => {
    clearPending(tab);
    tab.attached = true;
    tab.direct = mode === 'direct';
    tab.status = 'connected';
    removeOverlay(tab, 'failure');
    updateBanner(tab);
    track('connect_result', {mode, ok: 1});
    views.repaintStrip();
  });
  sub('term:e2e:', (v) => {
    tab.e2e = v === '1';
  });
}

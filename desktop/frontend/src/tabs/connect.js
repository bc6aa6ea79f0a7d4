// Attaching a tab through the backend: local sessions through the session daemon, remote ones
// through the link machine; then the session's events, which reach the tab through its link.
import {call} from '../bridge.js';
import {get} from '../config.js';
import {controlBase, svc} from '../control.js';
import {ErrorKind, errorKind} from '../errors.js';
import {t} from '../i18n.js';
import {log, track} from '../log.js';
import {removeBanner, updateBanner} from '../link/banner.js';
import {offerRelayLink, removeOverlay, removeRelayLink, showFailure, showGone, showTakeover} from '../link/overlays.js';
import {randomBase36} from '../random.js';
import {findHost, state, views} from '../state.js';
import {confirmDialog} from '../ui/dialog.js';
import {saveTabs} from './persist.js';
import {onSessionEvent} from './agent.js';
import {Link} from './link.js';
import {hideLoader, loaderSawOutput, showLoader} from './loader.js';
import {Status, setStatus} from './status.js';
import {greyLine, redLine, resetScreen} from './terminal.js';

export const RELAY_OFFER_MS = 60000;

const pendingKey = () => 'pend-' + randomBase36(10);

export function connect(tab) {
  if (tab.closing) return;
  return tab.kind === 'local' ? connectLocal(tab) : connectRemote(tab);
}

// A new attempt gets a new link: the old one goes, the screen loses the old text, and what an
// earlier connection of the session left unheard in the bridge is dropped.
function begin(tab, overlayKind) {
  tab.link.dispose();
  const link = (tab.link = new Link(tab));
  if (tab.sid) link.forget(tab.sid);
  removeOverlay(tab, overlayKind);
  tab.attached = false;
  if (tab.sid) resetScreen(tab);
  showLoader(tab);
  setStatus(tab, tab.sid ? Status.reconnecting : Status.connecting);
  return link;
}

// A tab that could not connect: its loader goes, a red line says why, a remote tab offers to
// try again.
export function failTab(tab, line) {
  hideLoader(tab);
  redLine(tab, line);
  if (tab.kind === 'remote') showFailure(tab);
  setStatus(tab, Status.error);
}

const size = (tab) => ({cols: tab.term.cols, rows: tab.term.rows});

function postNameAndVibe(tab, hostId, wasNew) {
  if (!state.account || !hostId) return;
  if (tab.name) svc.sessionName(hostId, tab.sid, tab.name);
  if (wasNew && tab.vibe !== undefined) svc.sessionVibeBar(hostId, tab.sid, tab.vibe ? 1 : 2);
}

async function connectLocal(tab) {
  const link = begin(tab, 'kicked');
  const {cols, rows} = size(tab);
  const wasNew = !tab.sid;
  const open = () => link.open(tab.sid || '', tab.shell || '', tab.config || '', cols, rows);
  let sid;
  try {
    sid = await open();
  } catch (first) {
    if (errorKind(first) === ErrorKind.sessionGone) return tab.closing || showGone(tab);
    await call('EnsureHostRunning').catch(() => {});
    try {
      sid = await open();
    } catch (e) {
      if (tab.closing) return;
      if (errorKind(e) === ErrorKind.sessionGone) return showGone(tab);
      log('ERROR', 'openLocal attach failed sid=' + (tab.sid || ''), e);
      failTab(tab, t('open_failed') + e.message);
      return;
    }
  }
  if (tab.closing) return link.release(sid);
  if (tab.link !== link) return;
  tab.sid = sid;
  tab.attached = true;
  link.attach(sid, {cols, rows}, sessionEvents(tab));
  setStatus(tab, Status.connected);
  postNameAndVibe(tab, state.localHostId, wasNew);
  track('connect_result', {mode: 'local', ok: 1});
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

function clearPending(tab, link) {
  link.cancel('relay');
  removeRelayLink(tab);
}

async function connectRemote(tab) {
  const link = begin(tab, 'failure');
  await findPubKey(tab);
  if (tab.closing || tab.link !== link) return;
  if (get(state.config, 'require_e2e') && !tab.host.pubKey) return failTab(tab, t('e2e_required'));
  setStatus(tab, tab.sid ? Status.reconnecting : Status.connecting);
  showLoader(tab);
  tab.connKey = pendingKey();
  const startedAt = Date.now();
  link.later('relay', RELAY_OFFER_MS, () => offerRelayLink(tab));
  const {cols, rows} = size(tab);
  const wasNew = !tab.sid;
  const h = tab.host;
  let sid;
  try {
    sid = await link.open(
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
    clearPending(tab, link);
    if (!tab.closing && tab.link === link) remoteFailed(tab, e);
    return;
  }
  clearPending(tab, link);
  if (tab.closing) return link.release(sid);
  if (tab.link !== link) return;
  tab.sid = tab.connKey = sid;
  tab.attached = true;
  link.attach(sid, {cols, rows}, remoteEvents(tab, link));
  setStatus(tab, Status.connected);
  if (wasNew) track('session_create', {host_os: h.os || '', ws: tab.config ? 1 : 0, proxy: tab.proxy ? 1 : 0});
  track('session_attach', {kind: wasNew ? 'new' : 'resume', ms: Date.now() - startedAt});
  postNameAndVibe(tab, h.hostId, wasNew);
  // The first link's events may be in already; an answer older than a link event is dropped.
  const links = link.links;
  const [direct, e2e] = await Promise.all([
    call('RemoteIsDirect', sid).catch(() => false),
    call('RemoteIsE2E', sid).catch(() => false),
  ]);
  if (link.ended) return;
  if (link.links === links) {
    tab.direct = !!direct;
    tab.e2e = !!e2e;
  }
  updateBanner(tab);
  views.repaintStrip();
}

function remoteFailed(tab, e) {
  const h = tab.host;
  switch (errorKind(e)) {
    case ErrorKind.hostKeyChanged:
      track('err', {kind: 'e2e_mismatch'});
      hideLoader(tab);
      setStatus(tab, Status.error);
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
    case ErrorKind.sessionGone:
      return showGone(tab);
    case ErrorKind.hostTooLow:
      return failTab(tab, t('host_too_low'));
    default:
      log('ERROR', 'openRemote connect failed host=' + (h.name || '') + ' sid=' + (tab.sid || ''), e);
      track('err', {kind: 'connect'});
      failTab(tab, t('open_failed') + e.message);
  }
}

// What a session's events do to its tab; output is already in the emulator when `out` runs.
function sessionEvents(tab) {
  return {
    out: () => loaderSawOutput(tab),
    exit: () => {
      tab.attached = false;
      hideLoader(tab);
      greyLine(tab, '[' + t('session_ended') + ']');
      removeBanner(tab);
      setStatus(tab, Status.ended);
    },
    kicked: () => {
      tab.attached = false;
      showTakeover(tab);
      removeBanner(tab);
      setStatus(tab, Status.kicked);
    },
    event: (json) => onSessionEvent(tab, json),
  };
}

function remoteEvents(tab, link) {
  return {
    ...sessionEvents(tab),
    reconn: () => {
      tab.attached = false;
      setStatus(tab, Status.reconnecting);
      showFailure(tab);
      updateBanner(tab);
      track('reconnect');
      link.later('relay', RELAY_OFFER_MS, () => tab.status === Status.reconnecting && offerRelayLink(tab));
    },
    gone: () => showGone(tab),
    link: (mode) => {
      clearPending(tab, link);
      tab.attached = true;
      tab.direct = mode === 'direct';
      setStatus(tab, Status.connected);
      removeOverlay(tab, 'failure');
      updateBanner(tab);
      track('connect_result', {mode, ok: 1});
    },
    e2e: (v) => {
      tab.e2e = v === '1';
    },
  };
}

// Full-page overlays over a terminal (taken over, gone, unreachable) and the link that hands a
// slow connection to the relay.
import {call} from '../bridge.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {views} from '../state.js';
import {hideLoader, showLoader} from '../tabs/loader.js';
import {Status, setStatus} from '../tabs/status.js';

const FOCUS_AFTER_MS = [80, 400, 900];

function overlay(tab, kind, children, onclick) {
  const el = h('div', {class: 'term-overlay ' + kind, onclick}, h('div', {class: 'overlay-box'}, children));
  tab.page.append(el);
  tab.overlays[kind] = el;
  return el;
}

export function removeOverlay(tab, kind) {
  const el = tab.overlays[kind];
  if (!el) return;
  el.remove();
  delete tab.overlays[kind];
}

function reconnectFrom(tab, kind, event) {
  track(event);
  removeOverlay(tab, kind);
  views.connect(tab);
  for (const ms of FOCUS_AFTER_MS) setTimeout(() => tab.term && tab.term.focus(), ms);
}

export function showTakeover(tab) {
  if (tab.overlays.kicked) return;
  track('kicked_shown');
  overlay(tab, 'kicked', [h('div', {class: 'overlay-title'}, t('kicked_1')), h('div', null, t('kicked_2'))], () =>
    reconnectFrom(tab, 'kicked', 'retake_click'),
  );
}

export function showFailure(tab) {
  if (tab.overlays.failure) return;
  const el = overlay(
    tab,
    'failure',
    [h('div', {class: 'overlay-title'}, t('conn_failed')), h('div', null, t('tap_reconnect')), h('div', {class: 'relay-slot'})],
    (e) => !e.target.closest('.relay-link') && reconnectFrom(tab, 'failure', 'retry_connect'),
  );
  return el;
}

export function showGone(tab) {
  for (const kind of Object.keys(tab.overlays)) removeOverlay(tab, kind);
  removeRelayLink(tab);
  track('gone_shown');
  hideLoader(tab);
  tab.attached = false;
  overlay(tab, 'gone', [
    h('div', {class: 'overlay-title'}, t('session_gone')),
    h('div', null, t('session_gone_hint')),
    h('button', {class: 'btn danger', onclick: () => views.closeTab(tab)}, t('session_gone_btn')),
  ]);
  setStatus(tab, Status.gone);
}

// Inside the loader while it shows, else inside the failure overlay; one at a time. An attempt
// still running after the loader's time is up gets its loader back to hold the link.
export function offerRelayLink(tab) {
  if (tab.closing || !tab.opened || tab.attached || tab.relayLink) return;
  if (!tab.loader && !tab.overlays.failure) showLoader(tab);
  const slot = tab.loader ? tab.loader.slot : tab.overlays.failure && tab.overlays.failure.querySelector('.relay-slot');
  if (!slot) return;
  tab.relayLink = h(
    'button',
    {
      class: 'relay-link',
      onclick: (e) => {
        e.stopPropagation();
        track('use_relay_click');
        call('UseRelayNow', tab.connKey || tab.sid).catch(() => {});
        removeRelayLink(tab);
      },
    },
    t('use_relay_link'),
  );
  slot.append(tab.relayLink);
}

export function removeRelayLink(tab) {
  if (tab.relayLink) tab.relayLink.remove();
  tab.relayLink = null;
}

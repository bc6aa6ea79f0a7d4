// The page's start-up, in order.
import './style.css';

import {checkAccount, loadAccount, startKeyWatcher} from './account.js';
import {call} from './bridge.js';
import {currentRegion, fetchConfig, get, loadCache} from './config.js';
import {controlBase} from './control.js';
import {loadHub, syncHub} from './cmdhub_ui.js';
import './drawer.js';
import './files/drawer.js';
import './home.js';
import {listHosts, startFastRefresh, startRegularRefresh} from './hosts.js';
import {initLang} from './i18n.js';
import {installGlobalHandlers, log, track} from './log.js';
import {listenNotifyClicks} from './notify.js';
import {fontOf, loadSettings} from './settings.js';
import {buildShell} from './shell.js';
import {state} from './state.js';
import {K, read} from './storage.js';
import './tabs/strip.js';
import {activate, restoreTabs} from './tabs/tabs.js';
import {installTestHook} from './testhook.js';
import {toast} from './ui/toast.js';
import {applyStrongPrompt, applyUpdateWall} from './update.js';

function applyRegion() {
  const r = currentRegion(state.config, read(K.serverId) || 'auto');
  call('SetRegion', r.relay, r.stun).catch(() => {});
}

async function firstHostLoad() {
  await listHosts().catch((e) => log('ERROR', 'listHosts', e));
  state.homeLoaded = true;
  const hasTokens = state.hosts.some((x) => x.os !== 'android' && x.token);
  state.homeSub = hasTokens ? 'sessions' : 'hosts';
  if (state.active === 'home') activate('home');
}

async function start() {
  installGlobalHandlers();
  listenNotifyClicks();
  initLang();
  state.settings = loadSettings();
  state.config = loadCache();

  await loadAccount();
  // The terminals' font, loaded before any terminal measures its cells: one that came later would
  // only be measured at the terminal's next resize, and its rows would not fit until then.
  const font = document.fonts ? document.fonts.load(`${state.settings.fontSize}px ${fontOf(state.settings)}`).catch(() => {}) : null;
  const [hostname, goos, localHostId] = await Promise.all(
    ['Hostname', 'GOOS', 'LocalHostID'].map((m) => call(m).catch(() => '')),
  );
  await font;
  state.hostname = hostname;
  state.goos = String(goos).toLowerCase();
  state.localHostId = localHostId;
  log('INFO', `init goos=${state.goos} hostname=${state.hostname} signedIn=${!!state.account}`);
  track('app_open');

  buildShell();
  loadHub();
  restoreTabs();
  activate('home');
  installTestHook(firstHostLoad());

  if (state.account) {
    call('EnsureHostRunning').catch(() => {});
    startFastRefresh();
  }
  // The host list is asked for whatever the configuration fetch below does.
  startRegularRefresh();

  applyRegion();
  startKeyWatcher();
  applyUpdateWall();
  state.config = await fetchConfig(state.config, {
    base: controlBase(),
    key: state.account ? state.account.token : '',
    os: state.goos,
    force: true,
  });
  applyUpdateWall();
  applyStrongPrompt();
  applyRegion();
  const announcement = get(state.config, 'announcement');
  if (announcement) toast(announcement);

  await checkAccount();
  await syncHub();
}

start().catch((e) => log('ERROR', 'start-up failed', e));

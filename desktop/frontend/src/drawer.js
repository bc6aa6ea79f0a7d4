// The account drawer and what hangs off it: feedback, settings, devices, about and sign-out.
import {relogin, signOut} from './account.js';
import {call} from './bridge.js';
import {BUILD, VERSION, currentRegion, regions, updateLevel} from './config.js';
import {svc} from './control.js';
import {h} from './dom.js';
import {LANG_NAMES, LANGS, lang, setLang, t} from './i18n.js';
import {log, track} from './log.js';
import {relTime} from './reltime.js';
import {FONTS, MAX_FONT_SIZE, MIN_FONT_SIZE, SCHEMES, clampFontSize, fontOf, saveSettings, themeOf} from './settings.js';
import {activeTab, state, views} from './state.js';
import {K, read, write} from './storage.js';
import {fit} from './tabs/terminal.js';
import {confirmDialog, openDialog} from './ui/dialog.js';
import {openLayer} from './ui/overlay_focus.js';
import {openCalibration, showVoiceButtons} from './voice/voice.js';
import {osIcon} from './ui/icons.js';
import {toast} from './ui/toast.js';

export const FEEDBACK_MAX = 500;
export const FEEDBACK_WARN = 450;
// How long a self-revoke may take before the page signs out anyway.
export const REVOKE_TIMEOUT_MS = 5000;

export const unreadBadge = (n) => (n > 9 ? '9+' : n > 0 ? String(n) : '');

// A panel from the right edge, which holds the keyboard while it is open; a click outside or
// Escape closes it. Returns close().
let closeOpen = [];
export function openPanel(content, {cls = ''} = {}) {
  const panel = h('aside', {class: 'drawer ' + cls, tabindex: '-1'}, content);
  const backdrop = h('div', {class: 'drawer-backdrop'}, panel);
  const close = () => {
    if (!backdrop.isConnected) return;
    backdrop.remove();
    closeOpen = closeOpen.filter((c) => c !== close);
    closed();
  };
  const closed = openLayer(close);
  backdrop.addEventListener('mousedown', (e) => e.target === backdrop && close());
  document.body.append(backdrop);
  panel.focus();
  closeOpen.push(close);
  return close;
}

export const closeDrawers = () => [...closeOpen].forEach((c) => c());

const entry = (icon, label, onclick, extra = {}) =>
  h('button', {class: 'drawer-item' + (extra.danger ? ' danger' : ''), dataset: {entry: extra.id || ''}, title: extra.title, onclick},
    h('span', {class: 'drawer-icon'}, icon), h('span', {class: 'drawer-label'}, label), extra.badge || null);

export function openAccount() {
  track('drawer_open');
  closeDrawers();
  const email = state.account ? state.account.email || '' : '';
  const unread = unreadBadge(state.feedbackUnread);
  const level = updateLevel(state.config);
  let close;
  const go = (fn) => () => (close(), fn());
  const content = [
    h('div', {class: 'drawer-head'}, h('div', {class: 'avatar'}, (email[0] || '?').toUpperCase()), h('div', {class: 'drawer-email'}, email)),
    entry('✉', t('feedback'), go(openFeedback), {id: 'feedback', badge: unread ? h('span', {class: 'badge red'}, unread) : null}),
    entry('⚙', t('settings'), go(openSettings), {id: 'settings'}),
    entry('⌘', t('menu_commands'), go(() => views.openCommands()), {id: 'commands'}),
    filesAllowed() ? entry('📁', t('nav_files'), go(() => views.openFiles()), {id: 'files'}) : null,
    entry('🖥', t('devices'), go(openDevices), {id: 'devices'}),
    entry('ℹ', t('about'), go(showAbout), {
      id: 'about',
      title: level >= 1 ? t('update_available') : undefined,
      badge: level >= 1 ? h('span', {class: 'about-dot'}) : null,
    }),
    entry('⎋', t('sign_out'), go(signOut), {id: 'signout', danger: true}),
    h('div', {class: 'drawer-foot'}, 'Harvelin Desktop · v' + VERSION + ' (' + BUILD + ')'),
  ];
  close = openPanel(content, {cls: 'account'});
}

// The Files entry: only with a file drawer, for a local tab or a remote one on an online host
// that is not an Android device.
function filesAllowed() {
  const tab = activeTab();
  if (!tab || !views.openFiles) return false;
  if (tab.kind === 'local') return true;
  const host = state.hosts.find((x) => x.hostId === tab.host.hostId);
  return !!host && host.online === true && host.os !== 'android';
}

function showAbout() {
  track('about_open');
  call('ShowAbout').catch((e) => log('WARN', 'ShowAbout failed', e));
}

// Settings.

function applyTerminalSettings() {
  const s = state.settings;
  for (const tab of state.tabs) {
    tab.term.options.fontFamily = fontOf(s);
    tab.term.options.fontSize = s.fontSize;
    tab.term.options.theme = themeOf(s);
    tab.page.style.background = themeOf(s).background;
    fit(tab);
  }
}

function changeSetting(key, to, fields) {
  Object.assign(state.settings, fields);
  saveSettings(state.settings);
  track('setting_change', {key, to});
  applyTerminalSettings();
}

export function openSettings() {
  track('settings_open');
  const body = h('div', {class: 'drawer-body'});
  const close = openPanel([h('div', {class: 'drawer-title'}, t('settings')), body], {cls: 'settings'});
  const render = () => {
    const s = state.settings;
    const section = (title, ...rows) => h('section', {class: 'set-section'}, h('h4', null, title), ...rows);
    const size = h('span', {class: 'set-size'}, String(s.fontSize));
    const step = (d) => {
      const n = clampFontSize(s.fontSize + d);
      if (n === s.fontSize) return;
      changeSetting('font_size', n, {fontSize: n});
      render();
    };
    const regionList = regions(state.config);
    const current = currentRegion(state.config, read(K.serverId) || 'auto');
    const regionLabel = (id) => (t('srv_' + id) === 'srv_' + id ? id : t('srv_' + id));
    const voiceOn = read(K.voiceBtn) !== '0';
    const voice = h('input', {type: 'checkbox', class: 'switch', checked: voiceOn});
    voice.addEventListener('change', () => {
      write(K.voiceBtn, voice.checked ? '1' : '0');
      track('setting_change', {key: 'voice_btn', to: voice.checked ? 1 : 0});
      showVoiceButtons(voice.checked);
    });
    body.replaceChildren(
      section(
        t('font'),
        h('div', {class: 'set-options'}, FONTS.map((f) =>
          h('button', {class: f.key === s.fontKey ? 'set-option selected' : 'set-option', dataset: {font: f.key}, style: {fontFamily: f.family},
            onclick: () => (changeSetting('font', f.key, {fontKey: f.key}), render())}, f.label))),
      ),
      section(
        t('font_size'),
        h('div', {class: 'set-stepper'},
          h('button', {class: 'btn', dataset: {size: 'down'}, disabled: s.fontSize <= MIN_FONT_SIZE, onclick: () => step(-1)}, '−'),
          size,
          h('button', {class: 'btn', dataset: {size: 'up'}, onclick: () => step(1)}, '＋')),
      ),
      section(
        t('color_scheme'),
        h('div', {class: 'set-options'}, SCHEMES.map((x) =>
          h('button', {class: x.key === s.schemeKey ? 'set-option selected' : 'set-option', dataset: {scheme: x.key},
            onclick: () => (changeSetting('theme', x.key, {schemeKey: x.key}), render())},
          h('span', null, x.label),
          h('span', {class: 'swatches'}, ['background', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'foreground'].map((c) =>
            h('span', {class: 'sw', style: {background: x.theme[c]}})))))),
      ),
      section(
        t('language'),
        h('button', {class: 'set-card', dataset: {card: 'language'}, onclick: () => openLanguages(close)},
          read(K.lang) ? LANG_NAMES[lang()] : t('lang_system')),
      ),
      regionList.length
        ? section(
            t('server'),
            h('button', {class: 'set-card', dataset: {card: 'server'}, onclick: () => openRegions(close)}, regionLabel(current.id || 'auto')),
          )
        : null,
      section(t('voice_input_label'), h('label', {class: 'set-row'}, h('span', null, t('voice_button')), voice)),
      section(
        t('voice_sensitivity'),
        h('button', {class: 'set-card', onclick: () => (close(), openCalibration())}, t('mic_calibrate')),
      ),
    );
  };
  render();
}

function openLanguages(closeSettings) {
  const stored = read(K.lang) || '';
  let close;
  const pick = (code) => {
    close();
    if (code === stored) return;
    track('setting_change', {key: 'lang', to: code || 'system'});
    setLang(code);
    closeSettings();
    views.repaintStrip();
    views.repaintHome();
  };
  const row = (code, label) =>
    h('button', {class: 'set-option' + (code === stored ? ' selected' : ''), dataset: {lang: code || 'system'}, onclick: () => pick(code)},
      label, code === stored ? ' ✓' : '');
  close = openDialog(h('div', {class: 'dialog'}, h('h3', null, t('language')),
    h('div', {class: 'set-list'}, row('', t('lang_system')), LANGS.map((c) => row(c, LANG_NAMES[c])))));
}

function openRegions(closeSettings) {
  const list = regions(state.config);
  const current = currentRegion(state.config, read(K.serverId) || 'auto').id;
  let close;
  const text = (key) => (t(key) === key ? '' : t(key));
  const pick = (r) => {
    close();
    if (r.id === current) return;
    track('setting_change', {key: 'region', to: r.id});
    write(K.serverId, String(r.id));
    const c = currentRegion(state.config, String(r.id));
    call('SetRegion', c.relay, c.stun).catch(() => {});
    closeSettings();
  };
  close = openDialog(h('div', {class: 'dialog'}, h('h3', null, t('server')), h('div', {class: 'set-list'},
    list.filter((r) => typeof r.id === 'string' && r.id).map((r) =>
      h('button', {class: 'set-option' + (r.id === current ? ' selected' : ''), dataset: {region: r.id}, onclick: () => pick(r)},
        h('div', null, text('srv_' + r.id) || r.id, r.id === current ? ' ✓' : ''),
        h('div', {class: 'muted'}, text('srv_' + r.id + '_d')))))));
}

// Devices.

function platformIcon(p) {
  return osIcon({ios: 'ios', darwin: 'darwin', android: 'android', windows: 'windows', linux: 'linux'}[p] || '');
}

export function openDevices() {
  track('devices_open');
  const list = h('div', {class: 'drawer-body'}, '…');
  const close = openPanel([h('div', {class: 'drawer-title'}, t('devices')), list], {cls: 'devices'});
  svc.accessKeys().catch(() => []).then((keys) => {
    const rows = keys.filter((k) => k && typeof k === 'object' && (typeof k.id === 'string' || typeof k.id === 'number'));
    if (!rows.length) return list.replaceChildren(h('div', {class: 'muted'}, t('devices_empty')));
    list.replaceChildren(...rows.map((k) => deviceRow(k, close)));
  });
}

function deviceRow(k, closeDevices) {
  const str = (v) => (typeof v === 'string' ? v : '');
  const platform = str(k.platform);
  const name = str(k.name) || platform || 'device';
  const current = k.current === true;
  const lastUsed = Number(k.lastUsed) || 0;
  const row = h('div', {class: 'device-row', dataset: {id: String(k.id)}},
    platformIcon(platform),
    h('div', {class: 'device-text'}, h('div', null, name + (current ? ' (localhost)' : '')),
      h('div', {class: 'muted'}, (platform || '?') + ' · ' + relTime(lastUsed))),
    h('button', {class: 'btn danger-outline', onclick: () => ask()}, t('revoke')));
  const ask = () =>
    confirmDialog(t('revoke'), current ? t('revoke_self_confirm') : t('revoke_confirm', str(k.name) || platform), async () => {
      if (!current) {
        svc.revokeAccessKey(String(k.id));
        row.remove();
        return;
      }
      closeDevices();
      const token = state.account ? state.account.token : '';
      // The key is refused on the service before this device forgets it.
      await svc.revokeAccessKeyNow(String(k.id), REVOKE_TIMEOUT_MS).catch((e) => log('WARN', 'revoke failed', e));
      await relogin(token);
    }, {okLabel: t('revoke'), danger: true});
  return row;
}

// Feedback.

const pad = (n) => String(n).padStart(2, '0');
export function feedbackTime(ms, now = Date.now()) {
  const d = new Date(ms);
  const today = new Date(now);
  const hm = pad(d.getHours()) + ':' + pad(d.getMinutes());
  const same = d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  return same ? hm : d.getMonth() + 1 + '/' + d.getDate() + ' ' + hm;
}

export function openFeedback() {
  track('feedback_open');
  const list = h('div', {class: 'fb-list'}, t('fb_loading'));
  const button = h('button', {class: 'btn primary', onclick: () => compose(load)}, t('fb_new'));
  let close;
  const back = h('button', {class: 'back-btn', onclick: () => (close(), openAccount())}, '←');
  close = openPanel([h('div', {class: 'drawer-title'}, back, t('feedback')), h('p', {class: 'muted'}, t('fb_guide')), button, list], {cls: 'feedback'});
  async function load() {
    let answer;
    try {
      answer = await svc.feedback();
    } catch (e) {
      list.replaceChildren(h('div', {class: 'error'}, t('fb_load_failed') + e.message));
      return;
    }
    const messages = answer.messages.filter((m) => m && typeof m === 'object' && typeof m.text === 'string');
    messages.sort((a, b) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0));
    button.textContent = t(messages.length ? 'fb_add' : 'fb_new');
    list.replaceChildren(...(messages.length ? messages.map((m) => {
      const mine = m.sender === 'user';
      return h('div', {class: 'fb-card'},
        h('div', {class: 'fb-head'}, h('span', {style: {color: mine ? '#4aa3ff' : '#e8b64c'}}, t(mine ? 'fb_me' : 'fb_team')),
          h('span', {class: 'muted'}, feedbackTime(Number(m.createdAt) || 0))),
        h('div', {class: 'fb-text'}, m.text));
    }) : [h('div', {class: 'muted'}, t('fb_empty'))]));
    svc.feedbackRead();
    state.feedbackUnread = 0;
    views.repaintAccount();
  }
  load();
}

function compose(reload) {
  const area = h('textarea', {class: 'input fb-area', placeholder: t('fb_hint'), maxlength: FEEDBACK_MAX, rows: 8});
  const count = h('div', {class: 'fb-count'}, '0 / ' + FEEDBACK_MAX);
  const submit = h('button', {class: 'btn primary'}, t('submit'));
  area.addEventListener('input', () => {
    if (area.value.length > FEEDBACK_MAX) area.value = area.value.slice(0, FEEDBACK_MAX);
    count.textContent = area.value.length + ' / ' + FEEDBACK_MAX;
    count.classList.toggle('warn', area.value.length > FEEDBACK_WARN);
  });
  let close;
  submit.onclick = async () => {
    const text = area.value.trim();
    if (!text || submit.disabled) return;
    submit.disabled = true;
    try {
      await svc.sendFeedback(text);
    } catch (e) {
      submit.disabled = false;
      toast(t('fb_send_failed') + e.message);
      return;
    }
    track('feedback_submit');
    close();
    reload();
  };
  close = openDialog(h('div', {class: 'dialog'}, h('h3', null, t('fb_compose_title')), area, count,
    h('div', {class: 'dialog-buttons'}, h('button', {class: 'btn', onclick: () => close()}, t('cancel')), submit)), {closeOnOutside: false});
  area.focus();
}

views.openAccount = openAccount;

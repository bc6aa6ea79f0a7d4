// Voice input on terminal pages: the microphone button, the recorder overlay and the calibration
// dialog. The drawer's settings use two hooks: showVoiceButtons(on) for the voice switch and
// openCalibration() (also views.openCalibration) for the sensitivity row.
import './voice.css';

import {currentRegion, get, secureURL} from '../config.js';
import {controlBase} from '../control.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {track} from '../log.js';
import {state, views} from '../state.js';
import {K, read, writeJSON} from '../storage.js';
import {textToBase64} from '../tabs/bytes.js';
import {openDialog} from '../ui/dialog.js';
import {openLayer} from '../ui/overlay_focus.js';
import {toast} from '../ui/toast.js';
import {openMicrophone} from './mic.js';
import {clock, typedText} from './pcm.js';
import {Recorder} from './recorder.js';

const BARS = 40;
const ENTER_AFTER_MS = 200;
const CALIBRATION_SPAN = 0.045;

// The speech service's base: the region's, else the control service's; "" unless https (or a
// loopback service), so the key never travels in the clear.
export function speechBase() {
  const region = currentRegion(state.config, read(K.serverId) || 'auto');
  return secureURL(region.speech || controlBase()).replace(/\/+$/, '');
}

export function streamURL(base, key) {
  return base.replace(/^http/, 'ws') + '/asr/stream?token=' + encodeURIComponent(key);
}

export async function uploadSpeech(base, key, pcm, fetchFn = (...a) => window.fetch(...a)) {
  if (!base) throw new Error('no speech service');
  let res;
  try {
    res = await fetchFn(base + '/asr', {
      method: 'POST',
      headers: {'Content-Type': 'application/octet-stream', Authorization: 'Bearer ' + key},
      body: new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength),
    });
  } catch (e) {
    throw new Error((e && e.message) || 'network');
  }
  let json = null;
  try {
    json = await res.json();
  } catch {
    json = null;
  }
  if (!res.ok) {
    const err = new Error((json && typeof json.error === 'string' && json.error) || 'HTTP ' + res.status);
    err.status = res.status;
    throw err;
  }
  return json && typeof json.text === 'string' ? json.text : '';
}

const voiceEnabled = () => get(state.config, 'voice_input_enabled') !== false;
const buttonShown = () => read(K.voiceBtn) !== '0';

// The button on a new terminal page, when voice input is on.
export function addVoiceButton(tab) {
  if (!voiceEnabled()) return;
  const button = h('button', {class: 'voice-btn', title: t('voice_input_title'), hidden: !buttonShown()});
  button.innerHTML = MIC_ICON;
  button.addEventListener('click', () => {
    if (!state.account || !state.account.token) return toast(t('signin_for_voice'));
    track('mic_open');
    openRecorder(tab, state.account.token);
  });
  tab.page.append(button);
}

// The voice switch: shows or hides every voice button at once.
export function showVoiceButtons(on) {
  for (const b of document.querySelectorAll('.voice-btn')) b.hidden = !on;
}

// Types `text` into the tab like typed input, then Enter.
export function deliverToTab(tab, text) {
  const clean = typedText(text);
  if (!tab.attached || !clean) return;
  tab.link.input(textToBase64(clean));
  setTimeout(() => tab.attached && tab.link.input(textToBase64('\r')), ENTER_AFTER_MS);
}

export function openRecorder(tab, key, {openMic = openMicrophone} = {}) {
  const base = speechBase();
  const canvas = h('canvas', {class: 'voice-wave', width: 320, height: 64});
  const body = h('div', {class: 'voice-body'});
  const buttons = h('div', {class: 'dialog-buttons'});
  const box = h('div', {class: 'voice-box'}, h('h3', null, t('voice_input_title')), body, buttons);
  const overlay = h('div', {class: 'voice-overlay'}, box);
  document.body.append(overlay);
  const closed = openLayer(() => recorder.close());

  let levels = [];
  let frame = 0;
  const draw = () => {
    frame = 0;
    const g = canvas.getContext && canvas.getContext('2d');
    if (!g) return;
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = '#a3e635';
    const shown = levels.slice(-BARS);
    const w = canvas.width / BARS;
    shown.forEach((level, i) => {
      const bar = Math.max(4, Math.min(1, level * 12) * canvas.height);
      g.fillRect(i * w + 1, (canvas.height - bar) / 2, w - 2, bar);
    });
  };
  const button = (label, onclick, cls = 'btn') => h('button', {class: cls, onclick}, label);
  const show = (...nodes) => body.replaceChildren(...nodes);
  const actions = (...nodes) => buttons.replaceChildren(...nodes);
  const partial = h('div', {class: 'voice-partial'});
  const elapsed = h('div', {class: 'voice-time'}, '0:00');

  const recorder = new Recorder(
    {
      openSocket: () => (base ? new WebSocket(streamURL(base, key)) : null),
      openMic: (onFrame, onError) => openMic(onFrame, {onError}),
      upload: (pcm) => uploadSpeech(base, key, pcm),
      threshold: state.settings ? state.settings.micThreshold : 0.012,
      now: () => Date.now(),
    },
    {
      recording() {
        partial.textContent = '';
        elapsed.textContent = '0:00';
        levels = [];
        show(canvas, partial, elapsed);
        actions(
          button(t('cancel'), () => recorder.close()),
          button(t('retry'), () => recorder.start()),
          button(t('send'), () => recorder.stop(true), 'btn primary'),
        );
        draw();
      },
      level(all) {
        levels = all;
        if (!frame) frame = requestAnimationFrame(draw);
      },
      partial: (text) => (partial.textContent = text),
      elapsed: (ms) => (elapsed.textContent = clock(ms)),
      recognizing() {
        show(h('div', {class: 'spinner'}), h('div', {class: 'voice-partial'}, t('recognizing')));
        actions(button(t('cancel'), () => recorder.close()));
      },
      result(text) {
        show(h('div', {class: 'voice-result'}, text));
        actions(
          button(t('cancel'), () => recorder.close()),
          button(t('retry'), () => recorder.start()),
          button(t('send'), () => recorder.send(), 'btn primary'),
        );
      },
      error(kind, message) {
        show(h('div', {class: 'voice-error'}, t(kind) + (message || '')));
        actions(button(t('cancel'), () => recorder.close()), button(t('retry'), () => recorder.start()));
      },
      close() {
        if (frame) cancelAnimationFrame(frame);
        overlay.remove();
        closed();
      },
      deliver: (text) => deliverToTab(tab, text),
      track: (props) => track('voice', props),
    },
  );
  recorder.start();
  return recorder;
}

// The sensitivity dialog: the microphone's live level on a bar spanning 0.045, and the threshold
// set by pressing or dragging on it, saved at once.
export function openCalibration({openMic = openMicrophone} = {}) {
  const settings = state.settings;
  const before = settings.micThreshold;
  const hint = h('p', {class: 'voice-hint'}, t('mic_test_hint'));
  const fill = h('div', {class: 'calib-fill'});
  const mark = h('div', {class: 'calib-mark'});
  const bar = h('div', {class: 'calib-bar'}, fill, mark);
  const label = h('div', {class: 'calib-label'});
  let level = 0;
  const paint = () => {
    const at = Math.min(1, settings.micThreshold / CALIBRATION_SPAN) * 100;
    mark.style.left = at + '%';
    fill.style.width = Math.min(1, level / CALIBRATION_SPAN) * 100 + '%';
    fill.classList.toggle('speaking', level > settings.micThreshold);
    label.textContent = t('threshold_fmt', settings.micThreshold.toFixed(3));
  };
  const setFrom = (e) => {
    const r = bar.getBoundingClientRect();
    const x = r.width ? (e.clientX - r.left) / r.width : 0;
    settings.micThreshold = Math.max(0, Math.min(1, x)) * CALIBRATION_SPAN;
    writeJSON(K.settings, settings);
    paint();
  };
  bar.addEventListener('pointerdown', (e) => {
    if (bar.setPointerCapture) bar.setPointerCapture(e.pointerId);
    setFrom(e);
    const move = (m) => setFrom(m);
    bar.addEventListener('pointermove', move);
    bar.addEventListener('pointerup', () => bar.removeEventListener('pointermove', move), {once: true});
  });
  let mic = null;
  let closed = false;
  let close;
  const done = () => close();
  const box = h(
    'div',
    {class: 'dialog voice-calibration'},
    h('h3', null, t('voice_sensitivity')),
    hint,
    bar,
    label,
    h('div', {class: 'dialog-buttons'}, h('button', {class: 'btn primary', onclick: done}, t('done'))),
  );
  close = openDialog(box);
  // Done or a click outside: the microphone goes with the dialog.
  new MutationObserver((_, obs) => {
    if (box.isConnected) return;
    obs.disconnect();
    closed = true;
    if (mic) mic.close();
    if (settings.micThreshold !== before) track('setting_change', {key: 'mic', to: settings.micThreshold});
  }).observe(document.body, {childList: true});
  paint();
  const failed = (e) => (hint.textContent = t('mic_failed') + ((e && e.message) || String(e)));
  openMic(
    (frame) => {
      let sum = 0;
      for (let i = 0; i < frame.length; i++) sum += frame[i] * frame[i];
      level = frame.length ? Math.sqrt(sum / frame.length) : 0;
      paint();
    },
    {onError: failed},
  )
    .then((m) => (closed ? m.close() : (mic = m)))
    .catch(failed);
}

views.openCalibration = () => openCalibration();

const MIC_ICON =
  '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round"><rect x="9" y="3" width="6" height="11" rx="3"/>' +
  '<path d="M5 11a7 7 0 0 0 14 0"/><path d="M12 18v3"/></svg>';

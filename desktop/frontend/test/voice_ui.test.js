// The calibration dialog and text delivery, in jsdom with a fake microphone.
import {afterEach, beforeEach, describe, expect, test, vi} from 'vitest';
import {state} from '../src/state.js';
import {deliverToTab, openCalibration} from '../src/voice/voice.js';
import {loadBridge} from './lib/bridge.js';

let bridge;
beforeEach(() => {
  bridge = loadBridge();
  window.hv = bridge.hv;
  localStorage.clear();
  state.settings = {fontKey: 'jetbrains', fontSize: 14, schemeKey: 'campbell', micThreshold: 0.012};
});
afterEach(() => document.body.replaceChildren());

const tracked = () =>
  bridge.sent.filter((m) => m.method === 'TrackEvent').map((m) => [m.args[0], m.args[1] && JSON.parse(m.args[1])]);

describe('calibration', () => {
  test('a press on the bar sets and saves the threshold; Done releases the microphone and tracks the change', async () => {
    let onFrame;
    let closed = 0;
    openCalibration({openMic: async (f) => ((onFrame = f), {close: () => closed++})});
    await Promise.resolve();
    const bar = document.querySelector('.calib-bar');
    expect(document.querySelector('.calib-label').textContent).toBe('Threshold: 0.012');
    bar.getBoundingClientRect = () => ({left: 10, width: 200, top: 0, height: 18});
    bar.dispatchEvent(new MouseEvent('pointerdown', {clientX: 60, bubbles: true}));
    expect(state.settings.micThreshold).toBeCloseTo(0.01125);
    expect(JSON.parse(localStorage.getItem('kx_settings')).micThreshold).toBeCloseTo(0.01125);
    expect(document.querySelector('.calib-label').textContent).toBe('Threshold: 0.011');
    bar.dispatchEvent(new MouseEvent('pointerdown', {clientX: 500, bubbles: true}));
    expect(state.settings.micThreshold).toBeCloseTo(0.045); // clamped to the bar
    onFrame(new Float32Array(2048).fill(0.05));
    expect(document.querySelector('.calib-fill').classList.contains('speaking')).toBe(true);
    onFrame(new Float32Array(2048).fill(0.01));
    expect(document.querySelector('.calib-fill').classList.contains('speaking')).toBe(false);
    document.querySelector('.voice-calibration .btn.primary').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(closed).toBe(1);
    expect(document.querySelector('.voice-calibration')).toBe(null);
    expect(tracked()).toEqual([['setting_change', {key: 'mic', to: 0.045}]]);
  });

  test('a microphone that fails or goes away replaces the hint; an unchanged threshold tracks nothing', async () => {
    let lose;
    openCalibration({openMic: async (f, {onError}) => ((lose = onError), {close() {}})});
    await Promise.resolve();
    lose(new Error('microphone disconnected'));
    expect(document.querySelector('.voice-hint').textContent).toBe('Mic access failed: microphone disconnected');
    document.body.replaceChildren();

    openCalibration({openMic: async () => Promise.reject(new Error('NotAllowedError'))});
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector('.voice-hint').textContent).toBe('Mic access failed: NotAllowedError');
    document.querySelector('.voice-calibration .btn.primary').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(tracked()).toEqual([]);
  });
});

describe('delivery', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('the text as typed input without controls, Enter 200 ms later, only while attached', async () => {
    const sent = [];
    const tab = {attached: true, link: {input: (b64) => sent.push(atob(b64))}};
    deliverToTab(tab, 'rm x\x1b[201~\n; ls');
    expect(sent).toEqual(['rm x[201~; ls']);
    await vi.advanceTimersByTimeAsync(199);
    expect(sent.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(['rm x[201~; ls', '\r']);
    tab.attached = false;
    deliverToTab(tab, 'late');
    expect(sent.length).toBe(2);
  });
});

// Test mode: a new local session made through the wizard by clicking its controls, as a person
// would, for the real window's test. Resolves with the opened tab once it is attached.
import {log} from './log.js';
import {isLocalHost, state} from './state.js';
import {activate} from './tabs/tabs.js';
import {openSettings} from './drawer.js';
import {loadSettings} from './settings.js';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await pause(100);
  }
}

const step = () => document.querySelector('.wizard') && document.querySelector('.wizard').dataset.step;
const next = () => document.querySelector('.wizard .dialog-buttons .btn.primary').click();

async function toStep(name) {
  await until('step ' + name, () => step() === name);
  log('INFO', 'test wizard step ' + name);
}

// {shell, dir}: the plain shell to pick and the folder to type.
export async function runWizard({shell, dir}, started) {
  await started;
  await until('the local host', () => state.hosts.some(isLocalHost) && state.homeLoaded);
  activate('home');
  state.homeSub = 'sessions';
  activate('home');
  (await until('the New Session card', () => document.querySelector('.new-session'))).click();
  await toStep('host');
  next();
  await toStep('type');
  document.querySelector('.wiz-tile[data-type="shell"]').click();
  next();
  await toStep('tool');
  [...document.querySelectorAll('.wizard .chip')].find((c) => c.textContent === shell).click();
  next();
  await toStep('dir');
  const input = document.querySelector('.wizard input');
  input.value = dir;
  input.dispatchEvent(new Event('input'));
  next();
  await toStep('details');
  next();
  await toStep('proxy');
  next();
  const tab = await until('the tab', () => state.tabs.find((t) => t.attached));
  log('INFO', 'test wizard open ' + tab.shell);
  return tab;
}

// {scheme, up}: logs the stored settings as they were at start, then (with a scheme) opens
// Settings, picks the colour scheme and steps the font size up `up` times by clicking.
export async function runSettings({scheme, up = 0}, started) {
  const {schemeKey, fontSize} = loadSettings();
  log('INFO', 'test settings at start ' + JSON.stringify({schemeKey, fontSize}));
  if (!scheme) return;
  await started;
  openSettings();
  (await until('the scheme ' + scheme, () => document.querySelector(`[data-scheme="${scheme}"]`))).click();
  for (let i = 0; i < up; i++) (await until('the size button', () => document.querySelector('[data-size="up"]'))).click();
  log('INFO', 'test settings saved ' + JSON.stringify({schemeKey: loadSettings().schemeKey, fontSize: loadSettings().fontSize}));
}

// The account: the shared key at start-up, the key watcher, whoami, sign-out and the re-login
// path.
//
// The shared key belongs to every program of this user. A key saved by another program is
// adopted; the page clears the key only while it still holds the very key the service refused.
// While this page signs out or in again, the watcher waits: the sign-in window deletes the key
// before it answers, and the page's own steps end the window.
import {call, win} from './bridge.js';
import {svc} from './control.js';
import {log, track} from './log.js';
import {state} from './state.js';
import {K, readJSON, remove, writeJSON, read, write} from './storage.js';
import {closeAllTabs} from './tabs/tabs.js';

export const KEY_WATCH_MS = 3000;

function setAccount(token, email) {
  state.account = {token, email};
  writeJSON(K.account, state.account);
}

// Start-up: the account from the shared key, with the stored email only for the same key.
export async function loadAccount() {
  const key = await call('SharedAccountKey').catch(() => '');
  if (!key) {
    state.account = null;
    return;
  }
  const stored = readJSON(K.account, null);
  setAccount(key, stored && stored.token === key && typeof stored.email === 'string' ? stored.email : '');
}

async function adoptChangedKey(key) {
  if (!state.account || key === state.account.token) return;
  setAccount(key, '');
}

// The sign-out or re-login under way, if any.
let leaving = null;

export function startKeyWatcher() {
  setInterval(async () => {
    if (!state.account || leaving) return;
    const key = await call('SharedAccountKey').catch(() => null);
    if (key === null || leaving) return;
    if (key === '') {
      // Signed out by another program: what this account kept goes with it.
      log('INFO', 'shared key cleared -> quitting');
      forget();
      win.quit();
      return;
    }
    adoptChangedKey(key);
  }, KEY_WATCH_MS);
}

// Runs fn once at a time: a second call while it runs shares its outcome.
function once(fn) {
  if (!leaving) leaving = fn().finally(() => (leaving = null));
  return leaving;
}

// The service refused `refused`. Unless another program has saved a new key meanwhile (then
// adopted, and true is answered), the key is cleared, the page forgets the account, the
// sign-in window starts and this window quits. Refusals that arrive while one is handled share
// its outcome.
export function relogin(refused) {
  return once(() => reloginOnce(refused));
}

async function reloginOnce(refused) {
  const current = await call('SharedAccountKey').catch(() => '');
  if (current && current !== refused) {
    adoptChangedKey(current);
    return true;
  }
  await call('SaveSharedAccountKey', '').catch(() => {});
  await leave();
  return false;
}

// Every tab closed, the account and the records it kept (the hosts' connect tokens among them)
// forgotten.
function forget() {
  closeAllTabs();
  state.account = null;
  state.hosts = [];
  for (const k of [K.account, K.hosts, K.tabs, K.userId]) remove(k);
  call('SetTelemetryUser', '').catch(() => {});
}

// The account forgotten, the sign-in window started, this one quit.
async function leave() {
  forget();
  await call('RelaunchToLogin').catch((e) => log('WARN', 'RelaunchToLogin failed', e));
  win.quit();
}

// Sign Out: the sign-in window asks and signs out. Declined, nothing changes; a sign-in window
// that ended otherwise after deleting the key has signed out all the same.
export function signOut() {
  return once(async () => {
    try {
      await call('ConfirmLogout');
    } catch {
      const key = await call('SharedAccountKey').catch(() => null);
      if (key !== '') return;
    }
    track('logout');
    await leave();
  });
}

// Start-up: the account's email and the usage user id.
export async function checkAccount() {
  if (!state.account) return;
  const token = state.account.token;
  try {
    const email = await svc.whoami();
    if (typeof email === 'string' && email && state.account && email !== state.account.email) {
      setAccount(state.account.token, email);
    }
  } catch (e) {
    if (e.status === 401 || e.status === 403) {
      if (!(await relogin(token))) return;
    }
  }
  const stored = read(K.userId);
  if (stored) {
    call('SetTelemetryUser', stored).catch(() => {});
    return;
  }
  const userId = await svc.me();
  if (userId) {
    write(K.userId, String(userId));
    call('SetTelemetryUser', String(userId)).catch(() => {});
  }
}

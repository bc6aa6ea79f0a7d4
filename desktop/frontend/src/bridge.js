// The page's one way to the backend: App methods by name, backend events, and the window's own
// calls (window.hv, set up by the window before the page's scripts run).
import {CallError} from './errors.js';

const hv = () => window.hv;

// Calls App.method(...args); resolves with its result, rejects with a CallError holding the
// backend's error text.
export function call(method, ...args) {
  return hv()
    .call(method, args)
    .catch((e) => {
      throw new CallError(method, e && e.message !== undefined ? String(e.message) : String(e));
    });
}

// Where an event listener's error goes (the log, once it is set up).
let report = (what, e) => console.error(what, e);
export function onListenerError(fn) {
  report = fn;
}

// Subscribes to the event `name`; returns the function that unsubscribes. Events that came
// before anyone listened reach the first listeners (the window's bridge keeps them).
export function on(name, cb) {
  return hv().on(name, (value) => {
    try {
      cb(value);
    } catch (e) {
      report('event ' + name, e);
    }
  });
}

// Forgets the events of `name` that are kept for want of a listener.
export function discard(name) {
  hv().discard(name);
}

export const win = {
  minimise: () => hv().win.minimise(),
  toggleMaximise: () => hv().win.toggleMaximise(),
  isMaximised: () => hv().win.isMaximised(),
  quit: () => hv().win.quit(),
  startDrag: () => hv().win.startDrag(),
};

export const clip = {
  readText: () => hv().clip.readText(),
  writeText: (text) => hv().clip.writeText(text),
};

// Settings the window gives the page: controlBase, and for tests `test`.
export function env() {
  return window.__HV_ENV__ || {};
}

// The page's one way to the backend: App methods by name, backend events, and the window's own
// calls (window.hv, set up by the window before the page's scripts run).
const hv = () => window.hv;

// Calls App.method(...args); resolves with its result, rejects with the backend's error text.
export function call(method, ...args) {
  return hv().call(method, args);
}

// Subscribes to the event `name`; returns the function that unsubscribes.
export function on(name, cb) {
  return hv().on(name, cb);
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

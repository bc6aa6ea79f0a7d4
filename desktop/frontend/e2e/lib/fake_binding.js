// The backend binding as the page sees it (window.hv), faked from binding-manifest.json: every
// call is checked against the manifest and logged; answers are scripted (value, error, delay,
// held until released) or default to an empty value of the method's result type; events are
// raised by the test. Contract breaches land in __fb.violations.
//
// In the page:  __fb.calls [{method, args}], __fb.answer(method, answer), __fb.handle(method, fn),
//               __fb.release(method, answer), __fb.emit(name, value), __fb.win, __fb.clipboard
// answer: {value} | {error} | {delay, value | error} | {hold: true}; a list is used in turn
// (its last entry stays).
import {readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const manifest = JSON.parse(readFileSync(join(here, '../../../binding-manifest.json'), 'utf8'));

function install(manifest, opts) {
  const methods = new Map(manifest.methods.map((m) => [m.name, m]));
  const listeners = new Map();
  const answers = Object.assign({}, opts.answers);
  const handlers = {};
  const held = new Map();
  const fb = {calls: [], violations: [], win: [], clipboard: opts.clipboard || '', quit: false};

  const isType = {
    text: (v) => typeof v === 'string',
    int: (v) => Number.isInteger(v),
    bool: (v) => typeof v === 'boolean',
    object: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
  };
  const empty = {none: null, text: '', bool: false, list: [], map: {}};

  function check(m, args) {
    if (!m) return 'unknown method';
    if (!m.page) return m.name + ' is not called by the page';
    if (args.length !== m.args.length) return `${m.name}: ${args.length} arguments, expected ${m.args.length}`;
    for (let i = 0; i < args.length; i++) {
      if (!isType[m.args[i][1]](args[i])) return `${m.name}: argument ${i + 1} must be ${m.args[i][1]}`;
    }
    return '';
  }

  function next(name) {
    const a = answers[name];
    if (!Array.isArray(a)) return a;
    return a.length > 1 ? a.shift() : a[0];
  }

  function settle(a, m) {
    if (a === undefined) return Promise.resolve(empty[m.result]);
    if (a.hold) {
      return new Promise((resolve, reject) => {
        const list = held.get(m.name) || [];
        list.push({resolve, reject});
        held.set(m.name, list);
      });
    }
    const done = () => ('error' in a ? Promise.reject(new Error(a.error)) : Promise.resolve(a.value));
    return a.delay ? new Promise((r) => setTimeout(r, a.delay)).then(done) : done();
  }

  function call(method, args) {
    args = Array.isArray(args) ? args : [];
    fb.calls.push({method, args: JSON.parse(JSON.stringify(args))});
    const m = methods.get(method);
    const bad = check(m, args);
    if (bad) {
      fb.violations.push(bad);
      return Promise.reject(new Error(bad));
    }
    if (handlers[method]) {
      try {
        return Promise.resolve(handlers[method](...args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return settle(next(method), m);
  }

  function on(name, cb) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(cb);
    return () => off(name, cb);
  }
  function off(name, cb) {
    const set = listeners.get(name);
    if (set) set.delete(cb);
  }

  fb.answer = (method, a) => (answers[method] = a);
  fb.handle = (method, fn) => (handlers[method] = fn);
  fb.release = (method, a) => {
    const w = (held.get(method) || []).shift();
    if (!w) throw new Error('no held call of ' + method);
    if ('error' in a) w.reject(new Error(a.error));
    else w.resolve(a.value);
  };
  fb.heldCount = (method) => (held.get(method) || []).length;
  fb.callsOf = (method) => fb.calls.filter((c) => c.method === method).map((c) => c.args);
  fb.listening = (name) => !!(listeners.get(name) && listeners.get(name).size);
  fb.emit = (name, value) => {
    const known = manifest.events.some((e) => (e.suffix ? name.startsWith(e.prefix) && name.length > e.prefix.length : name === e.prefix));
    if (!known) fb.violations.push('unknown event ' + name);
    for (const cb of Array.from(listeners.get(name) || [])) cb(value);
  };

  const winCall = (op, value) => () => {
    fb.win.push(op);
    if (op === 'quit') fb.quit = true;
    return Promise.resolve(value);
  };
  window.hv = Object.freeze({
    call,
    on,
    off,
    win: Object.freeze({
      minimise: winCall('minimise', null),
      toggleMaximise: winCall('toggleMaximise', null),
      isMaximised: winCall('isMaximised', false),
      quit: winCall('quit', null),
      startDrag: winCall('startDrag', null),
    }),
    clip: Object.freeze({
      readText: () => Promise.resolve(fb.clipboard),
      writeText: (text) => Promise.resolve(void (fb.clipboard = String(text))),
    }),
  });
  window.__HV_ENV__ = Object.freeze(opts.env || {});
  window.__fb = fb;
}

// The init script for a page: the fake binding with `answers` and the window's settings `env`.
export function fakeBindingScript({answers = {}, env = {}, clipboard = ''} = {}) {
  return `(${install})(${JSON.stringify(manifest)}, ${JSON.stringify({answers, env, clipboard})});`;
}

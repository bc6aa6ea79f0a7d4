// The backend binding as the page sees it (window.hv), faked from binding-manifest.json behind
// the window's own bridge script (internal/webwin/bridge/bridge.js), so that events reach the
// page as they do in the window: every call is checked against the manifest and logged; answers
// are scripted (value, error, delay, held until released) or default to an empty value of the
// method's result type; events are raised by the test. Contract breaches land in
// __fb.violations.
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
const bridgeScript = readFileSync(join(here, '../../../../internal/webwin/bridge/bridge.js'), 'utf8');

function install(bridge, manifest, opts) {
  const methods = new Map(manifest.methods.map((m) => [m.name, m]));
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

  const ok = (value) => ({ok: true, value});
  const failed = (error) => ({ok: false, error: String(error)});

  function settle(a, m) {
    if (a === undefined) return Promise.resolve(ok(empty[m.result]));
    if (a.hold) {
      return new Promise((resolve) => {
        const list = held.get(m.name) || [];
        list.push(resolve);
        held.set(m.name, list);
      });
    }
    const done = () => ('error' in a ? failed(a.error) : ok(a.value));
    return a.delay ? new Promise((r) => setTimeout(r, a.delay)).then(done) : Promise.resolve(done());
  }

  function call(method, args) {
    fb.calls.push({method, args: JSON.parse(JSON.stringify(args))});
    const m = methods.get(method);
    const bad = check(m, args);
    if (bad) {
      fb.violations.push(bad);
      return Promise.resolve(failed(bad));
    }
    if (handlers[method]) {
      try {
        return Promise.resolve(handlers[method](...args)).then(ok, (e) => failed(e && e.message));
      } catch (e) {
        return Promise.resolve(failed(e && e.message));
      }
    }
    return settle(next(method), m);
  }

  function winCall(op) {
    fb.win.push(op);
    if (op === 'quit') fb.quit = true;
    return ok(op === 'isMaximised' ? false : null);
  }

  function clipCall(m) {
    if (m.clip === 'readText') return ok(fb.clipboard);
    fb.clipboard = String(m.text);
    return ok(null);
  }

  // The bridge's transport: calls, window and clipboard operations, and the events the test raises.
  let deliver = () => {};
  function makeTransport(d) {
    deliver = d;
    return (m) => {
      if (m.ready) return Promise.resolve(ok(null));
      if (m.win) return Promise.resolve(winCall(m.win));
      if (m.clip) return Promise.resolve(clipCall(m));
      return call(m.method, m.args);
    };
  }

  fb.answer = (method, a) => (answers[method] = a);
  fb.handle = (method, fn) => (handlers[method] = fn);
  fb.release = (method, a) => {
    const resolve = (held.get(method) || []).shift();
    if (!resolve) throw new Error('no held call of ' + method);
    resolve('error' in a ? failed(a.error) : ok(a.value));
  };
  fb.heldCount = (method) => (held.get(method) || []).length;
  fb.callsOf = (method) => fb.calls.filter((c) => c.method === method).map((c) => c.args);
  fb.emit = (name, value) => {
    const known = manifest.events.some((e) => (e.suffix ? name.startsWith(e.prefix) && name.length > e.prefix.length : name === e.prefix));
    if (!known) fb.violations.push('unknown event ' + name);
    deliver([[name, value]]);
  };

  bridge(makeTransport, opts.env || {});
  window.__fb = fb;
}

// The init script for a page: the bridge over the fake binding with `answers` and the window's
// settings `env`.
export function fakeBindingScript({answers = {}, env = {}, clipboard = ''} = {}) {
  return `(${install})(${bridgeScript.trim()}, ${JSON.stringify(manifest)}, ${JSON.stringify({answers, env, clipboard})});`;
}

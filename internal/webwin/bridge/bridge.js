// The page's bridge to its backend, window.hv. The host runs it once per document, before the
// page's own scripts, as (this function)(makeTransport, env). makeTransport(deliver) returns
// send(message) -> Promise<{ok, value | error}>; deliver(batch) hands the transport's events on
// when it carries them itself.
//
// No event is lost for want of a listener: the backend may emit a session's first events before
// the call that opened it has answered, and the page can only listen once it knows the name.
// Events of a name nobody listens to are kept (at most KEEP_TEXT characters of text per name,
// the oldest going first, and KEEP_NAMES names, the oldest name going first) and handed to the
// listeners that name gets next, in the order they came and before anything newer.
// hv.discard(name) forgets what is kept for a name: a page about to open a connection under a
// name it used before drops what the earlier connection left behind.
//
// A listener that throws is reported (console, and an "error" event on the window that carries
// the error itself); the others still get the event.
(function (makeTransport, env) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'hv')) return;

  // Above the output a backend lets a session have unacknowledged.
  const KEEP_TEXT = 8 << 20;
  const KEEP_NAMES = 64;

  const listeners = new Map();
  const kept = new Map(); // name -> {items: [[seq, value]], text}, oldest name first
  let seq = 0;
  let flushQueued = false;

  const textOf = (value) => (typeof value === 'string' ? value.length : 64);

  function keep(name, value, at) {
    let k = kept.get(name);
    if (!k) {
      if (kept.size >= KEEP_NAMES) kept.delete(kept.keys().next().value);
      kept.set(name, (k = {items: [], text: 0}));
    }
    k.items.push([at, value]);
    k.text += textOf(value);
    while (k.text > KEEP_TEXT && k.items.length > 1) k.text -= textOf(k.items.shift()[1]);
  }

  function report(name, e) {
    console.error('hv: a listener of ' + name + ' failed:', e);
    try {
      window.dispatchEvent(new ErrorEvent('error', {error: e, message: String((e && e.message) || e)}));
    } catch {
      // A window without events: the console has it.
    }
  }

  function dispatch(name, value, at) {
    const set = listeners.get(name);
    if (!set) return keep(name, value, at);
    for (const cb of Array.from(set)) {
      try {
        cb(value);
      } catch (e) {
        report(name, e);
      }
    }
  }

  // Hands the kept events of every name that has listeners now on, in the order they came.
  function flush() {
    flushQueued = false;
    const due = [];
    for (const [name, k] of kept) {
      if (!listeners.has(name)) continue;
      kept.delete(name);
      for (const [at, value] of k.items) due.push([at, name, value]);
    }
    due.sort((a, b) => a[0] - b[0]);
    for (const [at, name, value] of due) dispatch(name, value, at);
  }

  // batch: [[name, value], ...] in the order the backend emitted them.
  function deliver(batch) {
    for (const [name, value] of batch) {
      if (flushQueued) flush();
      dispatch(name, value, ++seq);
    }
  }

  const send = makeTransport(deliver);

  function settle(reply) {
    if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
    throw new Error(reply && typeof reply.error === 'string' ? reply.error : 'no reply');
  }

  function call(method, args) {
    return send({method: String(method), args: Array.isArray(args) ? args : []}).then(settle);
  }

  // Kept events reach a new listener on a microtask, so that listeners added together all see
  // them in their order.
  function on(name, cb) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(cb);
    if (kept.has(name) && !flushQueued) {
      flushQueued = true;
      queueMicrotask(() => flushQueued && flush());
    }
    return () => off(name, cb);
  }

  function off(name, cb) {
    const set = listeners.get(name);
    if (!set) return;
    set.delete(cb);
    if (set.size === 0) listeners.delete(name);
  }

  function discard(name) {
    kept.delete(name);
  }

  const win = (op) => () => send({win: op}).then(settle);
  const hv = Object.freeze({
    call,
    on,
    off,
    discard,
    win: Object.freeze({
      minimise: win('minimise'),
      toggleMaximise: win('toggleMaximise'),
      isMaximised: win('isMaximised'),
      quit: win('quit'),
      startDrag: win('startDrag'),
    }),
    clip: Object.freeze({
      readText: () => send({clip: 'readText'}).then(settle),
      writeText: (text) => send({clip: 'writeText', text: String(text)}).then(settle),
    }),
  });
  Object.defineProperty(window, 'hv', {value: hv});
  Object.defineProperty(window, '__hv_dispatch', {value: deliver});
  if (env) Object.defineProperty(window, '__HV_ENV__', {value: Object.freeze(env)});
  send({ready: true});
})

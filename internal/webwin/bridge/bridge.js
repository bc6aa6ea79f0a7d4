// The page's bridge to its backend, window.hv. The host runs it once per document, before the
// page's own scripts, as (this function)(makeTransport, env). makeTransport(deliver) returns
// send(message) -> Promise<{ok, value | error}>; deliver(batch) hands the transport's events on
// when it carries them itself.
(function (makeTransport, env) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'hv')) return;

  const listeners = new Map();

  // batch: [[name, value], ...] in the order the backend emitted them.
  function deliver(batch) {
    for (const [name, value] of batch) {
      const set = listeners.get(name);
      if (!set) continue;
      for (const cb of Array.from(set)) {
        try {
          cb(value);
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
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

  function on(name, cb) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(cb);
    return () => off(name, cb);
  }

  function off(name, cb) {
    const set = listeners.get(name);
    if (!set) return;
    set.delete(cb);
    if (set.size === 0) listeners.delete(name);
  }

  const win = (op) => () => send({win: op}).then(settle);
  const hv = Object.freeze({
    call,
    on,
    off,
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

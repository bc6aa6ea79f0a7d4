// The control service's routes as the page calls them, with the account key as bearer. Reads
// answer their value or throw a ServiceError (message and HTTP status, 0 for no answer, also when
// a request is not answered within its time limit); "ignored" requests are sent without waiting
// and never fail. Every request has a time limit: a service that takes the connection and never
// answers holds nothing of the page.
export class ServiceError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export const REQUEST_TIMEOUT_MS = 15000;

// fn(signal) with a signal that aborts `ms` after the start: a request made with it, its answer's
// body read too, ends within that time.
export async function withTimeLimit(ms, fn) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ms);
  try {
    return await fn(abort.signal);
  } finally {
    clearTimeout(timer);
  }
}

export function makeService({base, token, fetch = (...a) => window.fetch(...a)}) {
  async function send(method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
    const headers = {Authorization: 'Bearer ' + token()};
    const init = {method, headers, cache: 'no-store'};
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return withTimeLimit(timeoutMs, async (signal) => {
      let res;
      try {
        res = await fetch(base() + path, {...init, signal});
      } catch (e) {
        throw new ServiceError(signal.aborted ? 'no answer' : (e && e.message) || 'network', 0);
      }
      let json = null;
      try {
        json = await res.json();
      } catch {
        if (signal.aborted) throw new ServiceError('no answer', 0);
      }
      return {status: res.status, ok: res.ok, json: json && typeof json === 'object' ? json : {}};
    });
  }

  // Status failures are "HTTP <status>".
  async function read(method, path, body, timeoutMs) {
    const r = await send(method, path, body, timeoutMs);
    if (!r.ok) throw new ServiceError('HTTP ' + r.status, r.status);
    return r.json;
  }

  // Failures carry the answer's `error`, else "HTTP <status>"; an answer with `error` fails too.
  async function hostCall(path, body, timeoutMs) {
    const r = await send('POST', path, body, timeoutMs);
    if (!r.ok || r.json.error) {
      throw new ServiceError(typeof r.json.error === 'string' && r.json.error ? r.json.error : 'HTTP ' + r.status, r.status);
    }
    return r.json;
  }

  function fireAndForget(method, path, body) {
    send(method, path, body).catch(() => {});
  }

  const list = (v) => (Array.isArray(v) ? v : []);

  return {
    hosts: async ({timeoutMs} = {}) => list((await read('GET', '/hosts', undefined, timeoutMs)).hosts),
    removeHost: (hostId) => fireAndForget('DELETE', '/hosts?id=' + encodeURIComponent(hostId)),
    whoami: async () => (await read('GET', '/account/whoami')).email,
    me: async () => {
      try {
        return (await read('GET', '/account/me')).userId;
      } catch {
        return undefined;
      }
    },
    commands: async () => (await read('GET', '/account/commands')).commands,
    saveCommands: (commands) => read('POST', '/account/commands', {commands}),
    hostName: (hostId, name) => fireAndForget('POST', '/hosts/name', {hostId, name}),
    hostColor: (hostId, color) => fireAndForget('POST', '/hosts/color', {hostId, color: color || ''}),
    agentNotify: async (hostId, on) => {
      try {
        return (await send('POST', '/hosts/agent-notify', {hostId, on})).json;
      } catch {
        return {error: 'network'};
      }
    },
    sessionName: (hostId, sessionId, name) => fireAndForget('POST', '/hosts/sessions/name', {hostId, sessionId, name}),
    sessionColor: (hostId, sessionId, color) =>
      fireAndForget('POST', '/hosts/sessions/color', {hostId, sessionId, color: color || ''}),
    sessionVibeBar: (hostId, sessionId, vibeBar) =>
      fireAndForget('POST', '/hosts/sessions/vibebar', {hostId, sessionId, vibeBar}),
    killSession: (hostId, sessionId) => fireAndForget('POST', '/hosts/sessions/kill', {hostId, sessionId}),
    fsList: (hostId, path, timeoutMs) => hostCall('/hosts/fs/list', {hostId, path: path || ''}, timeoutMs),
    fsMkdir: (hostId, path, name) => hostCall('/hosts/fs/mkdir', {hostId, path, name}),
    consoleList: async (hostId) => list((await hostCall('/hosts/console-list', {hostId})).consoles),
    consolePreview: (hostId, pid) => hostCall('/hosts/console-preview', {hostId, pid}),
    sendFeedback: async (text) => (await hostCall('/feedback', {text})).message,
    feedback: async () => {
      const j = await read('GET', '/feedback');
      return {messages: list(j.messages), unreadCount: Number(j.unreadCount) || 0};
    },
    feedbackUnread: async () => {
      try {
        return Number((await read('GET', '/feedback/unread')).unreadCount) || 0;
      } catch {
        return 0;
      }
    },
    feedbackRead: () => fireAndForget('POST', '/feedback/read'),
    accessKeys: async () => list((await read('GET', '/accesskeys')).keys),
    revokeAccessKey: (id) => fireAndForget('POST', '/accesskeys/revoke', {id}),
    // Waits for the answer, at most `timeoutMs`.
    revokeAccessKeyNow: (id, timeoutMs) => read('POST', '/accesskeys/revoke', {id}, timeoutMs),
  };
}

// A fake of the control service's routes that the page calls, on loopback: state (hosts,
// account, configuration with an ETag, feedback, access keys, the command hub), per-route
// scripting of status, delay and body, a request log and real CORS.
//
//   const svc = await startFakeControl();
//   svc.state.hosts = [...];  svc.setConfig({block_build: {value: 10400}});
//   svc.script('GET /hosts', {status: 401});          // every time from now on
//   svc.script('GET /hosts', {delay: 500}, {times: 1}); // once
//   svc.script('GET /hosts', {until: promise}, {times: 1}); // held until the promise settles
//   svc.requests('GET /config') -> [{method, path, query, headers, body}]
import {createServer} from 'node:http';
import {createHash} from 'node:crypto';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, If-None-Match',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE',
  'Access-Control-Expose-Headers': 'ETag',
};

export async function startFakeControl() {
  const state = {
    keys: ['key-1', 'key-2'], // the bearers the service accepts
    email: 'me@example.com',
    userId: 'u-1',
    hosts: [],
    config: {params: {}, version: 1},
    unreadCount: 0,
    commands: null,
    feedback: [],
    accessKeys: [],
  };
  const log = [];
  const scripts = new Map();

  const etag = () => '"' + createHash('sha256').update(JSON.stringify(state.config)).digest('hex').slice(0, 16) + '"';

  function route(method, path, body) {
    const ok = (json) => ({status: 200, json});
    switch (`${method} ${path}`) {
      case 'GET /hosts': return ok({hosts: state.hosts});
      case 'DELETE /hosts': return ok({});
      case 'GET /account/whoami': return ok({email: state.email});
      case 'GET /account/me': return ok({userId: state.userId});
      case 'GET /account/commands': return ok({commands: state.commands});
      case 'POST /account/commands': state.commands = body.commands; return ok({});
      case 'POST /hosts/agent-notify': return ok({});
      case 'POST /hosts/fs/list': return ok({path: body.path || '/', parent: '', entries: []});
      case 'POST /hosts/fs/mkdir': return ok({path: body.path + '/' + body.name, parent: body.path, entries: []});
      case 'POST /hosts/console-list': return ok({consoles: []});
      case 'POST /hosts/console-preview': return ok({text: ''});
      case 'POST /feedback': state.feedback.push({text: body.text, createdAt: Date.now()}); return ok({message: body});
      case 'GET /feedback': return ok({messages: state.feedback, unreadCount: state.unreadCount});
      case 'GET /feedback/unread': return ok({unreadCount: state.unreadCount});
      case 'GET /accesskeys': return ok({keys: state.accessKeys});
      default:
        if (method === 'POST' && path.startsWith('/hosts/')) return ok({});
        if (method === 'POST' && path.startsWith('/feedback/')) return ok({});
        if (method === 'POST' && path.startsWith('/accesskeys/')) return ok({});
        return {status: 404, json: {error: 'not found'}};
    }
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      return res.end();
    }
    let text = '';
    for await (const c of req) text += c;
    let body = {};
    try {
      body = text ? JSON.parse(text) : {};
    } catch {
      body = {raw: text};
    }
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: {authorization: req.headers.authorization, 'if-none-match': req.headers['if-none-match'],
                'content-type': req.headers['content-type']},
      body,
    };
    log.push(entry);
    const name = `${req.method} ${url.pathname}`;
    const list = scripts.get(name) || [];
    const s = list[0];
    if (s && s.times !== undefined && --s.times <= 0) list.shift();
    if (s && s.delay) await new Promise((r) => setTimeout(r, s.delay));
    if (s && s.until) await s.until;
    if (s && s.drop) return req.socket.destroy();

    let reply;
    if (s && s.status) reply = {status: s.status, json: s.json || {}};
    else if (!state.keys.some((k) => req.headers.authorization === 'Bearer ' + k) && url.pathname !== '/config') reply = {status: 401, json: {error: 'unauthorized'}};
    else if (url.pathname === '/config' && req.method === 'GET') {
      const tag = etag();
      if (req.headers['if-none-match'] === tag) {
        res.writeHead(304, {...CORS, ETag: tag});
        return res.end();
      }
      res.writeHead(200, {...CORS, 'Content-Type': 'application/json', ETag: tag});
      return res.end(JSON.stringify(state.config));
    } else reply = route(req.method, url.pathname, body);
    if (s && s.json && !s.status) reply.json = s.json;
    res.writeHead(reply.status, {...CORS, 'Content-Type': 'application/json'});
    res.end(JSON.stringify(reply.json));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    state,
    log,
    setConfig(params, version = state.config.version + 1) {
      state.config = {params, version};
    },
    // reply: {status, json, delay, until, drop}; `times` limits it to the next so many requests.
    script(name, reply, {times} = {}) {
      const list = scripts.get(name) || [];
      if (times === undefined) list.length = 0;
      list.push({...reply, times});
      scripts.set(name, list);
    },
    requests: (name) => log.filter((e) => `${e.method} ${e.path}` === name),
    close: () => new Promise((r) => server.close(r)),
  };
}

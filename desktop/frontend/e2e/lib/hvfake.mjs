// The fake control service (hvfake, tests/fakes/controld) for the browser tests: one process per
// test on a loopback port, scripted through its /__fake/* routes.
//
//   const svc = await startFakeControl();
//   await svc.setHosts([...]);  await svc.setConfig({block_build: {value: 10400}});
//   await svc.script('GET /hosts', {status: 401});            // every time from now on
//   await svc.script('GET /hosts', {delay: 500}, {times: 1});  // once
//   await svc.script('GET /hosts', {until: promise}, {times: 1}); // held until the promise settles
//   await svc.requests('GET /config') -> [{method, path, query, headers, body}]
//   await svc.awaited('DELETE /hosts')     -> the same, once there is one (or `count`)
import {spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const HVFAKE = process.env.HV_FAKE || join(here, '../../../../build/bin/hvfake');

// The account the page signs in with, under the keys the tests use.
const ACCOUNT = {email: 'me@example.com', userId: 'u-1', keys: ['key-1', 'key-2']};

let holds = 0;

export async function startFakeControl() {
  const child = spawn(HVFAKE, ['-admin'], {stdio: ['pipe', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-4000)));
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({input: child.stdout});
    lines.on('line', (line) => {
      const m = /^controld (\S+)$/.exec(line);
      if (m) resolve(m[1]);
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`hvfake exited (${code}): ${stderr}`)));
  });

  async function admin(path, body) {
    const res = await fetch(url + '/__fake/' + path, body === undefined ? {} : {method: 'POST', body: JSON.stringify(body)});
    if (!res.ok) throw new Error(`hvfake ${path}: HTTP ${res.status}`);
    return res.json();
  }
  await admin('account', ACCOUNT);
  const requests = async (route) =>
    (await (await fetch(url + '/__fake/requests' + (route ? '?route=' + encodeURIComponent(route) : ''))).json()).requests;

  return {
    url,
    setHosts: (hosts) => admin('hosts', hosts),
    setState: (state) => admin('state', state),
    setConfig: (params, version) => admin('config', version === undefined ? {params} : {params, version}),
    // reply: {status, json, delay, until, drop}; `times` limits it to the next so many requests.
    async script(route, reply, {times} = {}) {
      const {json, until, ...rest} = reply;
      const body = {route, ...rest};
      if (json !== undefined) body.body = json;
      if (times !== undefined) body.times = times;
      if (until) {
        body.hold = 'h' + ++holds;
        until.finally(() => admin('release', {hold: body.hold}).catch(() => {}));
      }
      await admin('script', body);
    },
    // The requests of one route ("GET /hosts"), or all of them.
    requests,
    // The requests of one route once there are at least `count` of them, or as they are after
    // `timeout` ms: what the page sends without waiting for an answer may arrive after the page
    // has moved on.
    async awaited(route, {count = 1, timeout = 5000} = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const got = await requests(route);
        if (got.length >= count || Date.now() > deadline) return got;
        await new Promise((r) => setTimeout(r, 25));
      }
    },
    close: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.removeAllListeners('exit');
        child.on('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

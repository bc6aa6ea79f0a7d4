// The web interface's terminal against its limit and its peers, with a real hvsession behind
// it: `cat` of a file of coloured lines in a local tab, counted at the emulator's write callback,
// against the same bytes written straight into a terminal of the same page (the limit); keys
// typed 30 ms apart as keyboard events, each timed to the frame after its echo's write callback;
// Ctrl-C after a few seconds of `yes`, timed to the frame that shows the prompt. Beside them, the
// same file and keys through a raw pty and a daemon attachment (webui_peers). Runs in chromium
// (the page served by hvdesk-harness) and in WebKitGTK (the real hvdesk; needs a display). Every
// run checks the bytes it received against the file, and the echoes against the keys.
//   node webui_bench.mjs [--smoke] [--mib N] [--engine chromium|webkit|both]
//                        [--renderer webgl|canvas|dom]   (default: the page's timed choice)
//   (HV_BIN_DIR: the programs; HV_BENCH_DIR: webui_peers)
import {execFile} from 'node:child_process';
import {chmodSync, closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync, writeSync} from 'node:fs';
import {createInterface} from 'node:readline';
import {loadavg, tmpdir} from 'node:os';
import {join} from 'node:path';
import {parseArgs} from 'node:util';
import {randomBytes} from 'node:crypto';

import {browser, closeBrowser} from '../../desktop/frontend/e2e/lib/browser.mjs';
import {MarkedStream, chunks} from '../../desktop/frontend/src/bench_data.js';
import {startGroup, stopAllAndRemove} from './processes.mjs';

const {values: opt} = parseArgs({options: {smoke: {type: 'boolean'}, mib: {type: 'string', default: '40'}, engine: {type: 'string', default: 'both'}, renderer: {type: 'string'}}});
const BIN = process.env.HV_BIN_DIR || join(import.meta.dirname, '../../build/bin');
const BENCH = process.env.HV_BENCH_DIR || join(BIN, '../bench');
const BYTES = opt.smoke ? 256 << 10 : Math.round(Number(opt.mib) * (1 << 20));
const KEYS = opt.smoke ? 10 : 300;
const GAP_MS = 30;
const FLOOD_MS = opt.smoke ? 500 : 3000;
const TARGET = {ratio: 0.9, p50: 12, p99: 25, interrupt: 1000};

const work = mkdtempSync(join(tmpdir(), 'hv-webui-bench-'));
const token = randomBytes(16).toString('hex');

// The file the shell prints.
function writeInput() {
  const path = join(work, 'out.txt');
  const fd = openSync(path, 'w');
  for (const c of chunks(BYTES)) writeSync(fd, c);
  closeSync(fd);
  return path;
}

// What the page must count of it: "\n" arrives as "\r\n" through the terminal.
function expected() {
  const s = new MarkedStream();
  for (const c of chunks(BYTES)) {
    const out = [];
    for (const b of c) {
      if (b === 10) out.push(13);
      out.push(b);
    }
    s.feed(out);
  }
  return {bytes: s.bytes, hash: s.hash};
}

function start(exe, args, env, stdio = ['ignore', 'pipe', 'pipe']) {
  return startGroup(exe, args, {env: {...process.env, HOME: work, ...env}, stdio});
}

async function lineWith(stream, needle, ms) {
  const rl = createInterface({input: stream});
  const timer = setTimeout(() => rl.close(), ms);
  for await (const line of rl) {
    if (line.includes(needle)) {
      clearTimeout(timer);
      return line;
    }
  }
  throw new Error(`no line with "${needle}"`);
}

async function startDaemon() {
  const d = start(join(BIN, 'hvsession'), ['-addr', '127.0.0.1:0'], {HARVELIN_TOKEN: token});
  const line = await lineWith(d.stderr, 'listening on ', 10000);
  return line.slice(line.indexOf('listening on ') + 13).trim();
}

async function inChromium(daemon, path) {
  const h = start(join(BIN, 'hvdesk-harness'), ['-events=false'], {HARVELIN_SESSIOND: daemon, HARVELIN_TOKEN: token}, ['pipe', 'pipe', 'inherit']);
  const rl = createInterface({input: h.stdout});
  let url;
  for await (const line of rl) {
    if (line.startsWith('{"ready"')) {
      url = JSON.parse(line).ready.url;
      break;
    }
  }
  h.stdout.resume(); // call replies only
  const b = await browser();
  const context = await b.newContext({viewport: {width: 1100, height: 760}});
  const page = await context.newPage();
  await page.addInitScript((renderer) => (window.__HV_TEST__ = renderer ? {renderer} : {}), opt.renderer || '');
  await page.goto(url);
  await page.waitForFunction(() => window.__hvTest);
  const r = await page.evaluate(
    async ([p, bytes, keys, gap, floodMs]) => {
      const b = __hvTest.bench;
      const tab = await b.openBenchTab('sh');
      const page = await b.pageOutput(tab, p);
      const direct = await b.directOutput(tab, bytes);
      const echo = await b.echoLatency(tab, keys, gap);
      return {renderer: tab.renderer, page, direct, echo, interrupt: await b.interruptLatency(tab, floodMs)};
    },
    [path, BYTES, KEYS, GAP_MS, FLOOD_MS],
  );
  await context.close();
  h.stdin.end();
  return r;
}

async function inWebKit(daemon, path) {
  const home = join(work, 'desk');
  mkdirSync(join(home, 'cfg/harvelin'), {recursive: true});
  mkdirSync(join(home, 'bin'));
  copyFileSync(join(BIN, 'hvdesk'), join(home, 'bin/hvdesk'));
  chmodSync(join(home, 'bin/hvdesk'), 0o755);
  const key = join(home, 'cfg/harvelin/auth-key.txt');
  writeFileSync(key, 'bench-key\n', {mode: 0o600});
  const log = join(home, 'bin/desktop.log'); // beside the program
  const bench = JSON.stringify({bench: {shell: 'sh', path, bytes: BYTES, keys: KEYS, gap: GAP_MS, floodMs: FLOOD_MS}, renderer: opt.renderer});
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'cfg'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_STATE_HOME: join(home, 'state'),
    HARVELIN_SESSIOND: daemon,
    HARVELIN_TOKEN: token,
    HVDESK_PAGE_TEST: bench,
  };
  const desk = start(join(home, 'bin/hvdesk'), [], env, ['ignore', 'ignore', 'ignore']);
  const deadline = Date.now() + (opt.smoke ? 120000 : 900000);
  const logText = () => {
    try {
      return readFileSync(log, 'utf8');
    } catch {
      return '';
    }
  };
  const done = /\[js\/INFO\] test bench (\{.*\})|\[js\/ERROR\] test bench failed(.*)/;
  for (;;) {
    const text = logText();
    const m = done.exec(text);
    const timed = /terminal renderers, (.*)/.exec(text);
    if (m && m[1]) return desk.kill(), {...JSON.parse(m[1]), timed: timed ? timed[1] : 'not timed'};
    if (m) throw new Error('webkit: bench failed' + m[2]);
    if (Date.now() > deadline || desk.exitCode !== null) throw new Error('webkit: no result\n' + logText().slice(-2000));
    await new Promise((r) => setTimeout(r, 200));
  }
}

const mibps = (bytes, ms) => bytes / (1 << 20) / (ms / 1000);

// The raw pty and the daemon attachment, the same file and keys.
function peers(path) {
  return new Promise((resolve, reject) =>
    execFile(join(BENCH, 'webui_peers'), [path, String(KEYS), String(GAP_MS)], {timeout: 600000}, (err, stdout, stderr) => {
      if (err) return reject(new Error('webui_peers: ' + (stdout || '') + (stderr || err.message)));
      resolve(JSON.parse(stdout));
    }),
  );
}

function reportPeers(p) {
  const ok = p.raw.ok && p.daemon.ok;
  // The raw pty's limit is its fastest plain reader; a path no slower than its slowest is pty-bound.
  const bound = p.daemon.ms <= p.raw.slowestMs ? ', pty-bound (no slower than its slowest reader)' : '';
  console.log(
    `raw pty: ${mibps(BYTES, p.raw.ms).toFixed(1)} MiB/s (its best plain reader), echo p50 ${p.rawEcho.p50.toFixed(2)} ms p99 ${p.rawEcho.p99.toFixed(2)} ms; ` +
      `daemon attach: ${mibps(BYTES, p.daemon.ms).toFixed(1)} MiB/s, ${(p.raw.ms / p.daemon.ms).toFixed(2)} of the raw pty${bound}, echo p50 ${p.daemonEcho.p50.toFixed(2)} ms p99 ${p.daemonEcho.p99.toFixed(2)} ms` +
      (ok ? ' (every byte compared)' : `; LOST DATA: ${p.raw.fault} ${p.daemon.fault}`),
  );
  return ok;
}

function report(engine, r, want) {
  const lost = [r.page, r.direct].filter((x) => x.bytes !== want.bytes || x.hash !== want.hash);
  const page = mibps(want.bytes, r.page.ms);
  const limit = mibps(want.bytes, r.direct.ms);
  const lt = r.page.longTasks;
  const i = r.interrupt;
  console.log(
    `${engine} (${r.renderer}): page ${page.toFixed(1)} MiB/s, limit ${limit.toFixed(1)} MiB/s, ratio ${(page / limit).toFixed(2)} (target ${TARGET.ratio}); ` +
      `long tasks ${lt ? `${lt.count} over 50 ms, longest ${lt.maxMs.toFixed(0)} ms` : 'not reported by this engine'}`,
  );
  if (r.timed) console.log(`${engine}: renderers ${r.timed}`);
  console.log(
    `${engine}: key to echo drawn p50 ${r.echo.p50.toFixed(1)} ms (target ${TARGET.p50}), p99 ${r.echo.p99.toFixed(1)} ms (target ${TARGET.p99}), ` +
      `max ${r.echo.max.toFixed(1)} ms over ${r.echo.count} keys ${r.echo.gap} ms apart; ` +
      `reached the page p50 ${r.echo.arrived.p50.toFixed(1)} ms p99 ${r.echo.arrived.p99.toFixed(1)} ms, ` +
      `parsed p50 ${r.echo.parsed.p50.toFixed(1)} ms p99 ${r.echo.parsed.p99.toFixed(1)} ms`,
  );
  console.log(
    `${engine}: Ctrl-C after ${(i.floodMs / 1000).toFixed(1)} s of yes (${(i.floodBytes / (1 << 20)).toFixed(1)} MiB drawn): ` +
      `prompt drawn after ${i.ms.toFixed(0)} ms (target ${TARGET.interrupt}), ${(i.bytesAfter / 1024).toFixed(0)} KiB drawn after the key`,
  );
  for (const x of lost) console.log(`${engine}: LOST DATA: ${x.bytes} bytes hash ${x.hash}, expected ${want.bytes} hash ${want.hash}`);
  return lost.length === 0;
}

let ok = true;
try {
  const path = writeInput();
  const want = expected();
  const daemon = await startDaemon();
  console.log(`webui_bench: ${(BYTES / (1 << 20)).toFixed(2)} MiB of coloured lines, ${KEYS} keys ${GAP_MS} ms apart; load ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  ok = reportPeers(await peers(path)) && ok;
  if (opt.engine !== 'webkit') ok = report('chromium', await inChromium(daemon, path), want) && ok;
  if (opt.engine !== 'chromium') ok = report('webkitgtk', await inWebKit(daemon, path), want) && ok;
} catch (e) {
  console.log('webui_bench failed: ' + (e.stack || e));
  ok = false;
} finally {
  await closeBrowser();
  await stopAllAndRemove(work);
}
process.exit(ok ? 0 : 1);

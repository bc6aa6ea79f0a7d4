// The web interface's terminal against its limit, with a real hvsession behind it: `cat` of a
// file of coloured lines in a local tab, rendered by the page, against the same bytes written
// straight into a terminal of the same page (the limit); and keystroke-to-echo-drawn latency.
// Runs in chromium (the page served by hvdesk-harness) and in WebKitGTK (the real hvdesk; needs
// a display). Every run checks the bytes and the hash it received against the file.
//   node webui_bench.mjs [--smoke] [--mib N] [--engine chromium|webkit|both]   (HV_BIN_DIR: the programs)
import {spawn} from 'node:child_process';
import {chmodSync, closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync} from 'node:fs';
import {createInterface} from 'node:readline';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {parseArgs} from 'node:util';
import {randomBytes} from 'node:crypto';

import {browser, closeBrowser} from '../../desktop/frontend/e2e/lib/browser.mjs';
import {MarkedStream, chunks} from '../../desktop/frontend/src/bench_data.js';

const {values: opt} = parseArgs({options: {smoke: {type: 'boolean'}, mib: {type: 'string', default: '50'}, engine: {type: 'string', default: 'both'}}});
const BIN = process.env.HV_BIN_DIR || join(import.meta.dirname, '../../build/bin');
const BYTES = opt.smoke ? 256 << 10 : Math.round(Number(opt.mib) * (1 << 20));
const KEYS = opt.smoke ? 10 : 300;
const TARGET = {ratio: 0.8, p50: 10, p99: 25};

const work = mkdtempSync(join(tmpdir(), 'hv-webui-bench-'));
const token = randomBytes(16).toString('hex');
const children = [];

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
  const child = spawn(exe, args, {env: {...process.env, HOME: work, ...env}, stdio});
  children.push(child);
  return child;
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
  const h = start(join(BIN, 'hvdesk-harness'), [], {HARVELIN_SESSIOND: daemon, HARVELIN_TOKEN: token}, ['pipe', 'pipe', 'inherit']);
  const rl = createInterface({input: h.stdout});
  let url;
  for await (const line of rl) {
    if (line.startsWith('{"ready"')) {
      url = JSON.parse(line).ready.url;
      break;
    }
  }
  h.stdout.resume(); // every event is echoed there; drop them
  const b = await browser();
  const context = await b.newContext({viewport: {width: 1100, height: 760}});
  const page = await context.newPage();
  await page.addInitScript(() => (window.__HV_TEST__ = {}));
  await page.goto(url);
  await page.waitForFunction(() => window.__hvTest);
  const r = await page.evaluate(
    async ([p, bytes, keys]) => {
      const b = __hvTest.bench;
      const tab = await b.openBenchTab('sh');
      return {renderer: tab.renderer, page: await b.pageOutput(tab, p), direct: await b.directOutput(tab, bytes), echo: await b.echoLatency(tab, keys)};
    },
    [path, BYTES, KEYS],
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
  const bench = JSON.stringify({bench: {shell: 'sh', path, bytes: BYTES, keys: KEYS}});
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
    const m = done.exec(logText());
    if (m && m[1]) return desk.kill(), JSON.parse(m[1]);
    if (m) throw new Error('webkit: bench failed' + m[2]);
    if (Date.now() > deadline || desk.exitCode !== null) throw new Error('webkit: no result\n' + logText().slice(-2000));
    await new Promise((r) => setTimeout(r, 200));
  }
}

function report(engine, r, want) {
  const lost = [r.page, r.direct].filter((x) => x.bytes !== want.bytes || x.hash !== want.hash);
  const mib = (x) => want.bytes / (1 << 20) / (x.ms / 1000);
  const ratio = mib(r.page) / mib(r.direct);
  console.log(
    `${engine} (${r.renderer}): page ${mib(r.page).toFixed(1)} MiB/s, limit ${mib(r.direct).toFixed(1)} MiB/s, ` +
      `ratio ${ratio.toFixed(2)} (target ${TARGET.ratio}); echo p50 ${r.echo.p50.toFixed(1)} ms (target ${TARGET.p50}), ` +
      `p99 ${r.echo.p99.toFixed(1)} ms (target ${TARGET.p99}) over ${r.echo.count} keys`,
  );
  for (const x of lost) console.log(`${engine}: LOST DATA: ${x.bytes} bytes hash ${x.hash}, expected ${want.bytes} hash ${want.hash}`);
  return lost.length === 0;
}

let ok = true;
try {
  const path = writeInput();
  const want = expected();
  const daemon = await startDaemon();
  console.log(`webui_bench: ${(BYTES / (1 << 20)).toFixed(2)} MiB of coloured lines, ${KEYS} keystrokes`);
  if (opt.engine !== 'webkit') ok = report('chromium', await inChromium(daemon, path), want) && ok;
  if (opt.engine !== 'chromium') ok = report('webkitgtk', await inWebKit(daemon, path), want) && ok;
} catch (e) {
  console.log('webui_bench failed: ' + (e.stack || e));
  ok = false;
} finally {
  await closeBrowser();
  for (const c of children) c.kill('SIGKILL');
  rmSync(work, {recursive: true, force: true});
}
process.exit(ok ? 0 : 1);

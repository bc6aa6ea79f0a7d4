// The file drawer and the viewer in the real window (hvdesk, WebKitGTK; needs a display): a
// folder of 10,000 entries listed and painted, against the backend's answer alone (the limit),
// with the longest frame while it paints; and a 10 MiB text file shown in the viewer. The run
// checks that every entry arrived and that the file's page loaded.
//   node files_window_bench.mjs [--smoke]   (HV_BIN_DIR: the programs)
import {mkdirSync, mkdtempSync, readFileSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {parseArgs} from 'node:util';

import {startGroup, stopAllAndRemove} from './processes.mjs';

const {values: opt} = parseArgs({options: {smoke: {type: 'boolean'}}});
const BIN = process.env.HV_BIN_DIR || join(import.meta.dirname, '../../build/bin');
const ENTRIES = opt.smoke ? 1000 : 10000;
const TEXT = opt.smoke ? 1 << 20 : 10 << 20;
const TARGET = {listMs: 300, frameMs: 100};

const work = mkdtempSync(join(tmpdir(), 'hv-files-bench-'));
const many = join(work, 'many');
mkdirSync(many);
for (let i = 0; i < ENTRIES; i++) writeFileSync(join(many, 'file' + String(i).padStart(5, '0') + '.txt'), 'x');
let text = '';
for (let n = 0; text.length < TEXT; n++) text += `2026-12-17 12:00:${String(n % 60).padStart(2, '0')} INFO worker ${n % 7} item ${n}\n`;
writeFileSync(join(many, '..', 'big.log'), text.slice(0, TEXT));
mkdirSync(join(work, 'cfg/harvelin'), {recursive: true});
writeFileSync(join(work, 'cfg/harvelin/auth-key.txt'), 'key-1\n', {mode: 0o600});
mkdirSync(join(work, 'bin'));
writeFileSync(join(work, 'bin/hvdesk'), readFileSync(join(BIN, 'hvdesk')), {mode: 0o755});

const files = {rel: 'C:' + many, views: ['../big.log'], settleMs: 200};
startGroup(join(work, 'bin/hvdesk'), [], {
  cwd: work,
  stdio: 'ignore',
  env: {
    ...process.env,
    HOME: work,
    XDG_CONFIG_HOME: join(work, 'cfg'),
    XDG_RUNTIME_DIR: join(work, 'run'),
    HARVELIN_CONTROLD_URL: 'http://127.0.0.1:9',
    HVDESK_PAGE_TEST: JSON.stringify({files}),
  },
});

const line = async (prefix, ms = 60000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    let log = '';
    try {
      log = readFileSync(join(work, 'bin/desktop.log'), 'utf8');
    } catch {}
    const at = log.indexOf(prefix);
    const eol = at < 0 ? -1 : log.indexOf('\n', at);
    if (eol > 0) return JSON.parse(log.slice(at + prefix.length, eol));
    if (log.includes('test files failed')) throw new Error(log.slice(log.indexOf('test files failed')));
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no line ' + prefix);
};

let failed = false;
try {
  const list = await line('test files list ');
  const view = await line('test files viewed ');
  if (list.err || list.rows !== ENTRIES) throw new Error(`listing: ${list.rows} of ${ENTRIES} entries (${list.err})`);
  if (!/big\.log\?doc=1$/.test(view.src)) throw new Error('viewer: ' + view.src);
  const r = (x) => x.toFixed(2);
  console.log(`listing ${ENTRIES} entries: painted in ${list.ms.toFixed(0)} ms, the backend's answer ${list.callMs.toFixed(0)} ms`);
  console.log(`  ratio to the limit ${r(list.ms / list.callMs)}, to the ${TARGET.listMs} ms target ${r(list.ms / TARGET.listMs)}`);
  console.log(`  longest frame ${list.longestFrameMs.toFixed(0)} ms, ratio to the ${TARGET.frameMs} ms target ${r(list.longestFrameMs / TARGET.frameMs)}`);
  console.log(`viewing ${(TEXT / (1 << 20)).toFixed(0)} MiB of text: loaded in ${view.loadMs.toFixed(0)} ms`);
} catch (e) {
  console.error('files_window_bench:', e.message);
  failed = true;
} finally {
  await stopAllAndRemove(work);
}
process.exit(failed ? 1 : 0);

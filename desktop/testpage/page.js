// A stand-in page for the desktop client until its interface is built: shows a few facts, drags
// the window from its title bar, and runs a self-check of the backend on request. Each check's
// outcome goes into the desktop log as "[js/info] selfcheck ..." lines.
'use strict';

const $ = (id) => document.getElementById(id);

function report(line) {
  $('results').textContent += line + '\n';
  return hv.call('Log', ['info', 'selfcheck ' + line]);
}

document.querySelector('[data-hv-drag]').addEventListener('mousedown', (e) => {
  if (e.button === 0 && !e.target.closest('button')) hv.win.startDrag();
});
$('min').onclick = () => hv.win.minimise();
$('max').onclick = () => hv.win.toggleMaximise();
$('close').onclick = () => hv.win.quit();

async function showFacts() {
  for (const name of ['Hostname', 'GOOS', 'LocalHostID']) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = await hv.call(name, []).catch((e) => 'error: ' + e.message);
    $('facts').append(dt, dd);
  }
}

async function rejects(method, args, expected) {
  try {
    await hv.call(method, args);
    return `${method}: resolved, expected "${expected}"`;
  } catch (e) {
    return e.message === expected ? '' : `${method}: "${e.message}", expected "${expected}"`;
  }
}

// A local session that prints 1..n and ends: its output must arrive whole and in order, before
// its exit event.
async function sessionOrder(n) {
  const sid = await hv.call('OpenSession', ['', 'sh', '', 80, 24]);
  let text = '';
  const exited = new Promise((resolve) => {
    const offOut = hv.on('term:out:' + sid, (b64) => { text += atob(b64); });
    const offExit = hv.on('term:exit:' + sid, () => { offOut(); offExit(); resolve(); });
  });
  await hv.call('SendInput', [sid, btoa(`seq 1 ${n}; exit\r`)]);
  await exited;
  const numbers = text.split(/\r?\n/).filter((l) => /^\d+$/.test(l)).map(Number);
  const inOrder = numbers.length === n && numbers.every((v, i) => v === i + 1);
  return inOrder ? '' : `session output: ${numbers.length} of ${n} lines in order`;
}

async function selfCheck() {
  $('results').textContent = '';
  const problems = [];
  const goos = await hv.call('GOOS', []);
  if (goos !== 'linux') problems.push(`GOOS ${goos}`);
  const calls = await Promise.all(Array.from({length: 20}, () => hv.call('Hostname', [])));
  if (new Set(calls).size !== 1) problems.push('concurrent calls disagree');
  problems.push(await rejects('SendInput', ['nope', ''], 'no such session'));
  problems.push(await rejects('Resize', ['nope', 'x', 1], 'Resize: argument 2 must be int'));
  problems.push(await rejects('NoSuchMethod', [], 'unknown method NoSuchMethod'));
  problems.push(await sessionOrder(3000).catch((e) => 'session: ' + e.message));
  const failed = problems.filter(Boolean);
  for (const p of failed) await report('problem ' + p);
  await report(failed.length ? 'failed' : 'ok');
}

$('check').onclick = () => selfCheck().catch((e) => report('failed ' + e.message));
showFacts();

// Test scenarios for the window layer, chosen by the URL's fragment. Each reports its findings
// through the Report method; the test reads them from the probe's standard output.
'use strict';

const report = (obj) => hv.call('Report', [JSON.stringify(obj)]);

async function rejection(method, args) {
  try {
    await hv.call(method, args);
    return 'resolved';
  } catch (e) {
    return e.message;
  }
}

const scenarios = {
  async calls() {
    const gate = await Promise.all(Array.from({length: 16}, () => hv.call('Gate', [16])));
    const big = 'é'.repeat(300000);
    report({
      gate: gate.every((v) => v === true),
      echo: await hv.call('Echo', ['héllo ✓']),
      big: (await hv.call('Echo', [big])) === big,
      fail: await rejection('Fail', ['boom: host-key-changed']),
      unknown: await rejection('Nope', []),
      arity: await rejection('Echo', []),
      type: await rejection('Echo', [1]),
      env: window.__HV_ENV__ && window.__HV_ENV__.probe,
      raw: await window.webkit.messageHandlers.hv.postMessage('not json').then(() => 'answered', (e) => String((e && e.message) || e)),
    });
  },

  async events() {
    const threads = 4, each = 2500;
    const next = new Array(threads).fill(0);
    let wrong = 0, total = 0;
    const done = new Promise((resolve) => {
      for (let t = 0; t < threads; t++) {
        hv.on('burst:' + t, (v) => {
          if (v !== next[t]) wrong++;
          next[t] = v + 1;
          if (++total === threads * each) resolve();
        });
      }
    });
    await hv.call('Burst', [threads, each]);
    await Promise.race([done, new Promise((r) => setTimeout(r, 20000))]);
    report({total, wrong});
  },

  async frames() {
    const results = [];
    const got = new Promise((resolve) => {
      window.addEventListener('message', (e) => {
        results.push(e.data);
        if (results.length === 2) resolve();
      });
    });
    const sandboxed = document.createElement('iframe');
    sandboxed.sandbox = 'allow-scripts';
    sandboxed.srcdoc = `<script>
      let parentBridge;
      try { parentBridge = typeof parent.hv; } catch (e) { parentBridge = 'blocked'; }
      window.webkit.messageHandlers.hv.postMessage(JSON.stringify({cap: 'guess', method: 'Echo', args: ['x']}))
        .then(() => 'answered', (e) => String((e && e.message) || e))
        .then((call) => parent.postMessage({frame: 'sandboxed', bridge: typeof window.hv, parentBridge, call}, '*'));
    <\/script>`;
    const same = document.createElement('iframe');
    same.src = 'frame.html';
    document.body.append(sandboxed, same);
    await Promise.race([got, new Promise((r) => setTimeout(r, 10000))]);
    report({frames: results.sort((a, b) => (a.frame < b.frame ? -1 : 1))});
  },

  async assets() {
    const text = await (await fetch('data.txt')).text();
    const stream = await fetch('/stream/100000?q=1');
    const body = await stream.text();
    let pattern = body.length === 100000;
    for (let i = 0; pattern && i < body.length; i++) pattern = body.charCodeAt(i) === 97 + (i % 26);
    const missing = await fetch('/nothing-here');
    // Routes see the path as the URL has it; a body the route aborts fails the read.
    const raw = (await fetch('/stream/a%2Fb%20c')).headers.get('X-Path');
    let aborted = 'read';
    try {
      await (await fetch('/abort')).text();
    } catch (e) {
      aborted = 'failed';
    }
    report({
      raw,
      aborted,
      text,
      status: stream.status,
      header: stream.headers.get('X-Probe'),
      type: stream.headers.get('Content-Type'),
      pattern,
      missing: missing.status,
    });
  },

  async 'storage-write'() {
    localStorage.setItem('probe', 'kept');
    report({stored: localStorage.getItem('probe')});
  },

  async 'storage-read'() {
    report({stored: localStorage.getItem('probe')});
  },

  // Real input from the test: a click on the link, a drag on the bar. A scripted navigation away
  // is refused without opening anything.
  async input() {
    document.getElementById('bar').addEventListener('mousedown', () => hv.win.startDrag());
    location.href = 'https://example.invalid/scripted';
    await new Promise((r) => setTimeout(r, 500));
    report({ready: location.href});
    return 'stay';
  },
};

(async () => {
  const name = location.hash.slice(1);
  const run = scenarios[name];
  const stay = run ? await run().catch((e) => report({error: String(e)})) : report({error: 'no scenario ' + name});
  if (stay !== 'stay') hv.call('Done', []);
})();

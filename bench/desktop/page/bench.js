// Measures the bridge from inside the page and reports the figures with Report. The fragment
// says how much to run: "#smoke" or "#full".
'use strict';

const full = location.hash !== '#smoke';
const now = () => performance.now();
const p = (v, q) => v.slice().sort((a, b) => a - b)[Math.min(v.length - 1, Math.round(q * (v.length - 1)))];

// The page's clock ticks in whole milliseconds: each sample is the mean of a group of calls made
// one after another.
const kGroup = 20;
async function roundTrips(n, fn) {
  const times = [];
  for (let i = 0; i < 50; i++) await fn();  // warm up
  for (let g = 0; g < n / kGroup; g++) {
    const t = now();
    for (let i = 0; i < kGroup; i++) await fn();
    times.push((now() - t) / kGroup);
  }
  return {p50: p(times, 0.5), p99: p(times, 0.99), group: kGroup};
}

// `count` events named bench:<k>, values 0..count-1 in order: counts them, checks each value.
function receive(count) {
  let got = 0, wrong = 0;
  let resolve;
  const done = new Promise((r) => (resolve = r));
  const off = hv.on('bench:e', (v) => {
    if (v !== got) wrong++;
    if (++got === count) resolve();
  });
  return {done: done.then(() => { off(); return {got, wrong}; }), state: () => ({got, wrong})};
}

async function events(count) {
  const r = receive(count);
  const t = now();
  await hv.call('Emit', [count]);
  const timeout = new Promise((res) => setTimeout(() => res(r.state()), 60000));
  const result = await Promise.race([r.done, timeout]);
  return Object.assign(result, {seconds: (now() - t) / 1000});
}

// The page's own share: the same events handed to the dispatcher without the backend.
function dispatchOnly(count) {
  const r = receive(count);
  const batch = [];
  for (let i = 0; i < count; i++) batch.push(['bench:e', i]);
  const t = now();
  for (let i = 0; i < count; i += 2000) window.__hv_dispatch(batch.slice(i, i + 2000));
  const s = r.state();
  return Object.assign(s, {seconds: (now() - t) / 1000});
}

(async () => {
  const calls = full ? 5000 : 500;
  const count = full ? 500000 : 50000;
  const result = {
    calls,
    call: await roundTrips(calls, () => hv.call('Empty', [])),
    windowCall: await roundTrips(calls, () => hv.win.isMaximised()),
    events: await events(count),
    dispatch: dispatchOnly(count),
    count,
  };
  await hv.call('Report', [JSON.stringify(result)]);
  hv.call('Done', []);
})();

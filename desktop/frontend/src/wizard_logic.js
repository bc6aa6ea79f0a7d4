// The new-session wizard's decisions, without DOM: shells per operating system, the steps of a
// session type, the coding agents offered, and what Create opens.

export const SHELLS = {
  windows: [
    {value: 'powershell', label: 'PowerShell'},
    {value: 'cmd', label: 'Command Prompt'},
  ],
  darwin: [
    {value: 'zsh', label: 'zsh'},
    {value: 'bash', label: 'bash'},
  ],
  linux: [
    {value: 'bash', label: 'bash'},
    {value: 'sh', label: 'sh'},
  ],
};

export const shellsFor = (os) => SHELLS[os] || SHELLS.linux;
export const defaultShell = (os) => shellsFor(os)[0].value;

// The operating system of `host` (lower case): this PC's for the local host ("windows" when
// unknown), else its `os` ("linux" when unknown); without a host this PC's ("linux" when unknown).
export function hostOS(host, {isLocal, goos}) {
  const lower = (v) => String(v || '').toLowerCase();
  if (!host) return lower(goos) || 'linux';
  if (isLocal) return lower(goos) || 'windows';
  return lower(typeof host.os === 'string' ? host.os : '') || 'linux';
}

// Consoles can be mirrored on these.
export const canAttach = (os) => os === 'windows' || os === 'linux';

export function stepsFor(type) {
  if (type === 'attach') return ['host', 'type', 'console', 'preview', 'details'];
  return ['host', 'type', 'tool', 'dir', 'details', 'proxy'];
}

// The wizard's hosts: the local one first, then every online host that is not an Android device.
export function wizardHosts(hosts, isLocal) {
  const usable = (x) => isLocal(x) || (x.online === true && x.os !== 'android');
  const list = hosts.filter((x) => x && typeof x === 'object' && typeof x.hostId === 'string' && usable(x));
  return [...list.filter(isLocal), ...list.filter((x) => !isLocal(x))];
}

// Agents offered as chips: the top ones, then the added ones in the order added; and the rest
// for the add box.
export function offeredClis(clis, added) {
  const addedList = Array.isArray(added) ? added.filter((c) => typeof c === 'string') : [];
  const shown = clis.filter((c) => c.top);
  for (const cmd of addedList) {
    const c = clis.find((x) => x.cmd === cmd && !x.top);
    if (c && !shown.includes(c)) shown.push(c);
  }
  return {shown, more: clis.filter((c) => !shown.includes(c))};
}

// A proxy port as typed: its digits, at most five.
export const portDigits = (text) => String(text || '').replace(/\D/g, '').slice(0, 5);

// A port typed with the switch on that no proxy can have (0, or above 65535).
export function proxyPortOutOfRange({proxyOn, proxyPort}) {
  const port = portDigits(proxyPort);
  return !!proxyOn && port !== '' && !(Number(port) >= 1 && Number(port) <= 65535);
}

// Whether the wizard can go on past `step`: a host chosen, a console chosen to mirror.
export function stepDone(step, w) {
  if (step === 'host') return !!w.host;
  if (step === 'console') return !!w.console;
  return true;
}

// Whether the step dot `i` may jump there: every step before it is done.
export const canJumpTo = (steps, i, w) => steps.slice(0, i).every((s) => stepDone(s, w));

// Whether Create may open the session: a name, a chosen console for mirroring, and no proxy port
// out of range.
export const canCreate = (w) =>
  !!String(w.name || '').trim() && (w.type !== 'attach' || !!w.console) && !proxyPortOutOfRange(w);

// "type://host:port" when the switch is on and a host and a port in 1..65535 are given, else "".
export function proxyAddress({proxyOn, proxyType, proxyHost, proxyPort}) {
  if (!proxyOn) return '';
  const host = String(proxyHost || '').trim();
  const port = portDigits(proxyPort);
  const n = Number(port);
  if (!host || !port || n < 1 || n > 65535 || /[\s/@]/.test(host)) return '';
  return (proxyType === 'socks5' ? 'socks5' : 'http') + '://' + host + ':' + n;
}

// The default name of a new session: `word` (the language's word for a session) and one more than
// the largest N of the names that are any of `words` and a number N.
export function nextSessionName(names, word, words) {
  let max = 0;
  const known = new Set([word, ...words]);
  for (const name of names) {
    const m = /^(.+) (\d+)$/.exec(typeof name === 'string' ? name : '');
    if (m && known.has(m[1])) max = Math.max(max, Number(m[2]));
  }
  return word + ' ' + (max + 1);
}

// The default name for a console: its running tool, else its trimmed title, else its image
// without ".exe".
export function consoleName(c) {
  if (!c || typeof c !== 'object') return '';
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  return text(c.running) || text(c.title) || text(c.image).replace(/\.exe$/i, '');
}

// The launch configuration: JSON with cwd, launch and proxy when given, else "".
export function launchConfig({cwd, launch, proxy}) {
  const cfg = {};
  if (cwd) cfg.cwd = cwd;
  if (launch) cfg.launch = launch;
  if (proxy) cfg.proxy = proxy;
  return Object.keys(cfg).length ? JSON.stringify(cfg) : '';
}

// What Create opens for wizard state `w` on a host of operating system `os`:
// {kind: "local" | "remote", args, proxy} with `proxy` the address to remember ("" for none).
export function createPlan(w, {os, isLocal}) {
  const name = String(w.name || '').trim() || (w.host && w.host.name) || '';
  if (w.type === 'attach') {
    const pid = w.console ? String(w.console.pid) : '';
    return {
      kind: 'remote',
      proxy: '',
      args: {host: w.host, shell: 'attach', title: name, proxy: '', sid: '', config: '', vibe: false, attachTarget: pid},
    };
  }
  const vibe = w.type === 'vibe';
  const shells = shellsFor(os).map((s) => s.value);
  const shell = vibe ? defaultShell(os) : shells.includes(w.shell) ? w.shell : defaultShell(os);
  const proxy = proxyAddress(w);
  const config = launchConfig({cwd: String(w.workDir || '').trim(), launch: vibe ? w.cli : '', proxy});
  if (isLocal) return {kind: 'local', proxy, args: {sid: '', shell, title: name, config, vibe}};
  return {kind: 'remote', proxy, args: {host: w.host, shell, title: name, sid: '', config, vibe}};
}

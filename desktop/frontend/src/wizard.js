// The new-session wizard: host, type, tool, folder, details and proxy (or console and preview
// for mirroring a console), then a terminal tab.
import {call} from './bridge.js';
import {vibeClis} from './config.js';
import {svc} from './control.js';
import {h} from './dom.js';
import {openFolderPicker} from './folder_picker.js';
import {TABLES, t} from './i18n.js';
import {track} from './log.js';
import {isLocalHost, state} from './state.js';
import {K, read, readJSON, write, writeJSON} from './storage.js';
import {openLocal, openRemote} from './tabs/tabs.js';
import {openDialog} from './ui/dialog.js';
import {osIcon} from './ui/icons.js';
import {
  canAttach,
  canCreate,
  canJumpTo,
  consoleName,
  createPlan,
  hostOS,
  nextSessionName,
  offeredClis,
  portDigits,
  proxyPortOutOfRange,
  shellsFor,
  stepDone,
  stepsFor,
  wizardHosts,
} from './wizard_logic.js';

// A folder check that takes longer fails: the host may never answer.
export const DIR_CHECK_MS = 15000;

// What a remote tab keeps of its host.
export const remoteInfo = (host) => ({
  hostId: host.hostId,
  token: typeof host.token === 'string' ? host.token : '',
  pubKey: typeof host.pubKey === 'string' ? host.pubKey : '',
  name: typeof host.name === 'string' ? host.name : '',
  os: typeof host.os === 'string' ? host.os : '',
});

// "Session N" in the page's language, N one above every such number (in any language) of the
// sessions' names and the tabs' titles.
function defaultSessionName() {
  const names = [...state.hosts.flatMap((x) => x.sessions.map((s) => s.name)), ...state.tabs.map((tab) => tab.title)];
  return nextSessionName(names, t('session'), Object.values(TABLES).map((table) => table.session));
}

export const hostName = (host) => (typeof host.name === 'string' && host.name) || String(host.hostId || '').slice(0, 8);

// Opens the wizard; with `host` it starts at the type step for that host.
export function openWizard(host) {
  track('new_session_open', {entry: host ? 'host' : 'wizard'});
  const hosts = wizardHosts(state.hosts, isLocalHost);
  const w = {
    step: host ? 1 : 0,
    host: host || hosts.find(isLocalHost) || null,
    type: 'vibe',
    workDir: '',
    shell: '',
    cli: 'claude',
    name: defaultSessionName(),
    nameEdited: false,
    consoles: null,
    consoleError: '',
    console: null,
    dirError: false,
    checking: false,
    proxyOn: false,
    proxyType: read(K.lastProxyType) === 'socks5' ? 'socks5' : 'http',
    proxyHost: read(K.lastProxyHost) || '',
    proxyPort: portDigits(read(K.lastProxyPort) || ''),
    addOpen: false,
  };
  const os = () => hostOS(w.host, {isLocal: isLocalHost(w.host), goos: state.goos});
  const steps = () => stepsFor(w.type);
  const body = h('div', {class: 'wiz-body'});
  const dots = h('div', {class: 'wiz-dots'});
  const sub = h('div', {class: 'wiz-sub'});
  const foot = h('div', {class: 'dialog-buttons'});
  const box = h('div', {class: 'dialog wide wizard'}, h('h3', null, t('new_session')), dots, sub, body, foot);
  // Only its own buttons close it: a stray click outside would throw away what was chosen.
  const close = openDialog(box, {closeOnOutside: false});
  let generation = 0; // host choices; console answers for an earlier one are dropped

  const go = (step) => {
    w.step = Math.max(0, Math.min(step, steps().length - 1));
    render();
  };

  function pickHost(x) {
    w.host = x;
    w.shell = '';
    w.consoles = null;
    w.consoleError = '';
    w.console = null;
    generation++;
    if (w.type === 'attach' && !canAttach(os())) w.type = 'vibe';
    render();
  }

  function hostStep() {
    if (!hosts.length) return h('div', {class: 'muted wiz-empty'}, t('wiz_no_hosts'));
    return hosts.map((x) =>
      h(
        'div',
        {class: x === w.host ? 'wiz-row selected' : 'wiz-row', onclick: () => pickHost(x)},
        osIcon(hostOS(x, {isLocal: isLocalHost(x), goos: state.goos})),
        h('span', {class: 'wiz-row-name'}, hostName(x)),
        isLocalHost(x) ? h('span', {class: 'muted'}, '(localhost)') : null,
        h('span', {class: 'wiz-online'}, t('online')),
      ),
    );
  }

  function typeStep() {
    const tile = (type, title, subText) =>
      h(
        'div',
        {class: w.type === type ? 'wiz-tile selected' : 'wiz-tile', dataset: {type}, onclick: () => ((w.type = type), render())},
        h('div', {class: 'wiz-tile-title'}, t(title)),
        h('div', {class: 'muted'}, t(subText)),
      );
    return h(
      'div',
      {class: 'wiz-tiles'},
      tile('vibe', 'wiz_type_vibe', 'wiz_type_vibe_sub'),
      tile('shell', 'wiz_type_shell', 'wiz_type_shell_sub'),
      canAttach(os()) ? tile('attach', 'attach_type_title', 'attach_type_sub') : null,
    );
  }

  function toolStep() {
    if (w.type === 'shell') {
      const shells = shellsFor(os());
      if (!shells.some((s) => s.value === w.shell)) w.shell = shells[0].value;
      return [
        h('label', {class: 'wiz-label'}, t('shell')),
        h(
          'div',
          {class: 'chips'},
          shells.map((s) =>
            h('button', {class: w.shell === s.value ? 'chip selected' : 'chip', onclick: () => ((w.shell = s.value), render())}, s.label),
          ),
        ),
      ];
    }
    const {shown, more} = offeredClis(vibeClis(state.config), readJSON(K.wizAddedClis, []));
    const chip = (c) =>
      h('button', {class: w.cli === c.cmd ? 'chip selected' : 'chip', title: c.cmd, onclick: () => ((w.cli = c.cmd), render())}, c.name);
    const add = (c) => {
      const added = readJSON(K.wizAddedClis, []);
      writeJSON(K.wizAddedClis, [...(Array.isArray(added) ? added : []), c.cmd]);
      track('wizard_cli_add', {cli: c.cmd});
      w.cli = c.cmd;
      w.addOpen = false;
      render();
    };
    return [
      h('label', {class: 'wiz-label'}, t('wiz_ai_cli')),
      h(
        'div',
        {class: 'chips'},
        shown.map(chip),
        h('button', {class: 'chip add', onclick: () => ((w.addOpen = !w.addOpen), render())}, '＋'),
      ),
      w.addOpen
        ? h(
            'div',
            {class: 'wiz-addbox'},
            h('div', {class: 'wiz-label'}, t('wiz_add_cli')),
            more.length
              ? h('div', {class: 'chips'}, more.map((c) => h('button', {class: 'chip', title: c.cmd, onclick: () => add(c)}, c.name)))
              : h('div', {class: 'muted'}, t('wiz_no_more_clis')),
          )
        : null,
    ];
  }

  function dirStep() {
    const input = h('input', {class: 'input', placeholder: '~/projects/project1', value: w.workDir});
    input.addEventListener('input', () => {
      w.workDir = input.value;
      if (w.dirError) (w.dirError = false), (hint.className = 'wiz-hint muted'), (hint.textContent = t('wiz_dir_hint'));
    });
    input.addEventListener('keydown', (e) => e.key === 'Enter' && next());
    const hint = h(
      'div',
      {class: w.dirError ? 'wiz-hint error' : 'wiz-hint muted'},
      t(w.checking ? 'wiz_dir_checking' : w.dirError ? 'wiz_dir_not_found' : 'wiz_dir_hint'),
    );
    const browse = () =>
      openFolderPicker({
        start: w.workDir.trim(),
        hostId: isLocalHost(w.host) ? '' : w.host.hostId,
        onPick: (path) => {
          w.workDir = path;
          w.dirError = false;
          render();
        },
      });
    setTimeout(() => input.focus());
    return [
      h('label', {class: 'wiz-label'}, t('wiz_dir_label')),
      h('div', {class: 'wiz-dir'}, input, h('a', {class: 'link', href: '#', onclick: (e) => (e.preventDefault(), browse())}, t('ws_browse'))),
      hint,
    ];
  }

  function detailsStep() {
    const input = h('input', {class: 'input', value: w.name});
    input.addEventListener('input', () => {
      w.name = input.value;
      w.nameEdited = true;
      updateFoot();
    });
    input.addEventListener('keydown', (e) => e.key === 'Enter' && steps()[w.step] === steps().at(-1) && create());
    setTimeout(() => (input.focus(), input.select()));
    return [h('label', {class: 'wiz-label'}, t('session_name')), input];
  }

  function proxyStep() {
    const toggle = h('input', {type: 'checkbox', class: 'switch', checked: w.proxyOn});
    toggle.addEventListener('change', () => ((w.proxyOn = toggle.checked), render()));
    const parts = [
      h(
        'label',
        {class: 'wiz-switch'},
        h('div', null, h('div', null, t('wiz_proxy_label')), h('div', {class: 'muted'}, t('wiz_proxy_toggle_sub'))),
        toggle,
      ),
    ];
    if (w.proxyOn) {
      const host = h('input', {class: 'input', placeholder: t('proxy_host'), value: w.proxyHost});
      host.addEventListener('input', () => (w.proxyHost = host.value));
      const port = h('input', {class: 'input port', placeholder: t('port'), inputmode: 'numeric', value: w.proxyPort});
      const portError = h('div', {class: 'wiz-hint error'});
      const showPortError = () => (portError.textContent = proxyPortOutOfRange(w) ? t('wiz_proxy_port_range') : '');
      port.addEventListener('input', () => {
        w.proxyPort = portDigits(port.value);
        port.value = w.proxyPort;
        showPortError();
        updateFoot();
      });
      showPortError();
      const kind = (value, label) =>
        h('button', {class: w.proxyType === value ? 'chip selected' : 'chip', onclick: () => ((w.proxyType = value), render())}, label);
      parts.push(h('div', {class: 'chips'}, kind('http', 'HTTP'), kind('socks5', 'SOCKS5')), h('div', {class: 'wiz-proxy'}, host, port), portError);
    }
    return parts;
  }

  function loadConsoles() {
    const mine = generation;
    const hostId = w.host.hostId;
    w.consoles = 'loading';
    svc.consoleList(hostId).then(
      (list) => {
        if (mine !== generation) return;
        w.consoles = list.filter((c) => c && typeof c === 'object');
        render();
      },
      (e) => {
        if (mine !== generation) return;
        w.consoles = [];
        w.consoleError = e.message;
        render();
      },
    );
  }

  function consoleStep() {
    if (w.consoles === null) loadConsoles();
    if (w.consoles === 'loading') return h('div', {class: 'muted'}, t('attach_loading'));
    if (!w.consoles.length) return h('div', {class: 'muted'}, w.consoleError || t('attach_none'));
    const select = (c) => {
      w.console = c;
      if (!w.nameEdited) w.name = consoleName(c) || w.name;
      render();
    };
    return w.consoles.map((c) =>
      h(
        'div',
        {class: c === w.console ? 'wiz-row selected' : 'wiz-row', onclick: () => select(c)},
        h(
          'div',
          {class: 'wiz-row-name'},
          h('div', null, String(c.title || c.image || '')),
          h('div', {class: 'muted'}, String(c.image || '') + ' · pid ' + String(c.pid)),
        ),
        c.running ? h('span', {class: 'badge lime'}, String(c.running)) : null,
      ),
    );
  }

  function previewStep() {
    const out = h('pre', {class: 'wiz-preview'}, '…');
    const mine = generation;
    svc.consolePreview(w.host.hostId, w.console ? w.console.pid : 0).then(
      (r) => {
        if (mine !== generation || !out.isConnected) return;
        const text = typeof r.text === 'string' ? r.text : '';
        if (!text.trim()) {
          out.replaceWith(h('div', {class: 'muted'}, t('attach_preview_empty')));
          return;
        }
        out.textContent = text;
        out.scrollTop = out.scrollHeight;
      },
      (e) => {
        if (out.isConnected) out.replaceWith(h('div', {class: 'error'}, e.message));
      },
    );
    return out;
  }

  const BODIES = {host: hostStep, type: typeStep, tool: toolStep, dir: dirStep, details: detailsStep, proxy: proxyStep,
    console: consoleStep, preview: previewStep};
  const SUBS = {host: 'wiz_sub_host', type: 'wiz_sub_type', tool: 'wiz_sub_tool', dir: 'wiz_sub_dir',
    details: 'wiz_sub_details', proxy: 'wiz_sub_proxy', console: 'attach_sub_pick', preview: 'attach_sub_preview'};

  // The folder is checked before the wizard moves on; only a listing moves it.
  async function checkDir() {
    const path = w.workDir.trim();
    if (!path) return true;
    w.checking = true;
    w.dirError = false;
    render();
    let ok = false;
    try {
      const local = isLocalHost(w.host);
      const answer = local ? JSON.parse(await call('ListDir', path)) : await svc.fsList(w.host.hostId, path, DIR_CHECK_MS);
      ok = !!answer && typeof answer === 'object' && !answer.error;
    } catch {
      ok = false;
    }
    w.checking = false;
    w.dirError = !ok;
    return ok;
  }

  async function next() {
    if (nextDisabled()) return;
    if (steps()[w.step] === 'dir') {
      const at = w.step;
      const path = w.workDir.trim();
      const ok = await checkDir();
      if (!box.isConnected || w.step !== at) return;
      // Typed on meanwhile: the answer is about another folder.
      if (w.workDir.trim() !== path) w.dirError = false;
      if (!ok || w.workDir.trim() !== path) return render();
    }
    go(w.step + 1);
  }

  const nextDisabled = () => !stepDone(steps()[w.step], w) || w.checking;

  function create() {
    if (!canCreate(w)) return;
    const plan = createPlan(w, {os: os(), isLocal: isLocalHost(w.host)});
    if (plan.proxy) {
      write(K.lastProxyType, w.proxyType);
      write(K.lastProxyHost, w.proxyHost.trim());
      write(K.lastProxyPort, portDigits(w.proxyPort));
    }
    close();
    if (plan.kind === 'local') openLocal(plan.args);
    else openRemote({...plan.args, host: remoteInfo(plan.args.host)});
  }

  function updateFoot() {
    const last = w.step === steps().length - 1;
    const buttons = [
      h('button', {class: 'btn', onclick: () => (track('wizard_cancel'), close())}, t('cancel')),
      w.step > 0 ? h('button', {class: 'btn', onclick: () => go(w.step - 1)}, t('wiz_back')) : null,
      last
        ? h('button', {class: 'btn primary', disabled: !canCreate(w), onclick: create}, t('create'))
        : h('button', {class: 'btn primary', disabled: nextDisabled(), onclick: next}, t('wiz_next')),
    ];
    foot.replaceChildren(...buttons.filter(Boolean));
  }

  function render() {
    if (!box.isConnected) return;
    const list = steps();
    if (w.step >= list.length) w.step = list.length - 1;
    dots.replaceChildren(
      ...list.map((s, i) =>
        h(
          'button',
          {class: i <= w.step ? 'wiz-dot on' : 'wiz-dot', disabled: !canJumpTo(list, i, w), onclick: () => go(i)},
          String(i + 1),
        ),
      ),
    );
    const step = list[w.step];
    box.dataset.step = step;
    sub.textContent = t(SUBS[step]);
    const content = BODIES[step]();
    body.replaceChildren(...[content].flat().filter(Boolean));
    updateFoot();
  }

  render();
  return {close, state: w};
}

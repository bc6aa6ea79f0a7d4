import {describe, expect, test} from 'vitest';
import {joinPath, normaliseListing} from '../src/folder_picker.js';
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
  proxyAddress,
  proxyPortOutOfRange,
  shellsFor,
  stepsFor,
  wizardHosts,
} from '../src/wizard_logic.js';

const base = {type: 'vibe', workDir: '', shell: '', cli: 'claude', name: 'Session 1', proxyOn: false, proxyType: 'http',
  proxyHost: '', proxyPort: '', host: {hostId: 'h1', name: 'box'}};

describe('create', () => {
  test.each([
    ['vibe on the local Windows host', {}, 'windows', true,
     {kind: 'local', args: {sid: '', shell: 'powershell', title: 'Session 1', config: '{"launch":"claude"}', vibe: true}}],
    ['vibe with a folder', {workDir: '  C:/work '}, 'windows', true,
     {kind: 'local', args: {sid: '', shell: 'powershell', title: 'Session 1', config: '{"cwd":"C:/work","launch":"claude"}', vibe: true}}],
    ['vibe ignores a chosen shell', {shell: 'cmd'}, 'windows', true,
     {kind: 'local', args: {sid: '', shell: 'powershell', title: 'Session 1', config: '{"launch":"claude"}', vibe: true}}],
    ['a plain shell without a folder has no configuration', {type: 'shell', shell: 'sh'}, 'linux', true,
     {kind: 'local', args: {sid: '', shell: 'sh', title: 'Session 1', config: '', vibe: false}}],
    ['a shell the OS does not have falls back to its first', {type: 'shell', shell: 'cmd'}, 'darwin', false,
     {kind: 'remote', args: {host: base.host, shell: 'zsh', title: 'Session 1', sid: '', config: '', vibe: false}}],
    ['a blank name is the host name', {type: 'shell', name: '  '}, 'linux', false,
     {kind: 'remote', args: {host: base.host, shell: 'bash', title: 'box', sid: '', config: '', vibe: false}}],
    ['the proxy goes into the configuration', {type: 'shell', proxyOn: true, proxyHost: ' p.example ', proxyPort: '8080'}, 'linux', true,
     {kind: 'local', proxy: 'http://p.example:8080',
      args: {sid: '', shell: 'bash', title: 'Session 1', config: '{"proxy":"http://p.example:8080"}', vibe: false}}],
    ['a proxy without a port is not sent', {type: 'shell', proxyOn: true, proxyHost: 'p.example', proxyPort: ''}, 'linux', true,
     {kind: 'local', proxy: '', args: {sid: '', shell: 'bash', title: 'Session 1', config: '', vibe: false}}],
    ['attach', {type: 'attach', console: {pid: 4242}}, 'windows', false,
     {kind: 'remote', proxy: '',
      args: {host: base.host, shell: 'attach', title: 'Session 1', proxy: '', sid: '', config: '', vibe: false, attachTarget: '4242'}}],
  ])('%s', (_, over, os, isLocal, want) => {
    const plan = createPlan({...base, ...over}, {os, isLocal});
    expect(plan).toEqual({proxy: '', ...want});
  });

  test('a hostile folder stays one JSON value', () => {
    const plan = createPlan({...base, workDir: 'a"}, "launch": "rm -rf /'}, {os: 'linux', isLocal: true});
    expect(JSON.parse(plan.args.config)).toEqual({cwd: 'a"}, "launch": "rm -rf /', launch: 'claude'});
  });
});

describe('proxy', () => {
  test.each([
    ['12ab345678', '12345'],
    ['', ''],
    ['abc', ''],
    ['８０', ''],
    [' 80 ', '80'],
  ])('port %j keeps %j', (typed, want) => expect(portDigits(typed)).toBe(want));

  test.each([
    [{proxyOn: false, proxyHost: 'h', proxyPort: '80'}, ''],
    [{proxyOn: true, proxyHost: 'h', proxyPort: ''}, ''],
    [{proxyOn: true, proxyHost: '', proxyPort: '80'}, ''],
    [{proxyOn: true, proxyHost: 'h', proxyPort: '0'}, ''],
    [{proxyOn: true, proxyHost: 'h', proxyPort: '65536'}, ''],
    [{proxyOn: true, proxyHost: 'h', proxyPort: '65535'}, 'http://h:65535'],
    [{proxyOn: true, proxyType: 'socks5', proxyHost: 'h', proxyPort: '1080'}, 'socks5://h:1080'],
    [{proxyOn: true, proxyType: 'ftp', proxyHost: 'h', proxyPort: '1080'}, 'http://h:1080'],
    [{proxyOn: true, proxyHost: 'u@h', proxyPort: '80'}, ''],
  ])('%j gives %j', (w, want) => expect(proxyAddress(w)).toBe(want));
});

describe('what the wizard lets through', () => {
  const attach = {...base, type: 'attach', console: null};
  test.each([
    [{...base}, true],
    [{...base, name: '  '}, false],
    [attach, false],
    [{...attach, console: {pid: 7}}, true],
    [{...base, proxyOn: true, proxyHost: 'h', proxyPort: '0'}, false],
    [{...base, proxyOn: true, proxyHost: 'h', proxyPort: '70000'}, false],
    [{...base, proxyOn: false, proxyPort: '0'}, true],
    [{...base, proxyOn: true, proxyHost: 'h', proxyPort: ''}, true],
  ])('create with %j: %s', (w, want) => expect(canCreate(w)).toBe(want));

  test.each([
    ['0', true],
    ['65536', true],
    ['99999', true],
    ['1', false],
    ['65535', false],
    ['', false],
  ])('port %j out of range: %s', (proxyPort, want) => expect(proxyPortOutOfRange({proxyOn: true, proxyPort})).toBe(want));

  // The dots of the attach steps: nothing past the console step without a console.
  test.each([
    [{host: null, console: null}, [true, false, false, false, false]],
    [{host: {}, console: null}, [true, true, true, false, false]],
    [{host: {}, console: {pid: 1}}, [true, true, true, true, true]],
  ])('%j reaches %j', (w, want) => {
    const steps = stepsFor('attach');
    expect(steps.map((_, i) => canJumpTo(steps, i, w))).toEqual(want);
  });
});

describe('default session name', () => {
  const words = ['Session', 'Sitzung', '会话'];
  test.each([
    [[], 'Session', 'Session 1'],
    [['Session 4', 'Sitzung 9', 'build', 'Session x', null, 'Session 10 b'], 'Session', 'Session 10'],
    [['Session 2'], 'Sitzung', 'Sitzung 3'],
    [['会话 5', 'Other 8'], '会话', '会话 6'],
  ])('%j in %s gives %j', (names, word, want) => expect(nextSessionName(names, word, words)).toBe(want));
});

describe('hosts and shells', () => {
  test.each([
    ['windows', ['powershell', 'cmd']],
    ['darwin', ['zsh', 'bash']],
    ['linux', ['bash', 'sh']],
    ['freebsd', ['bash', 'sh']],
  ])('%s offers %j', (os, want) => expect(shellsFor(os).map((s) => s.value)).toEqual(want));

  test.each([
    [null, false, '', 'linux'],
    [null, false, 'Darwin', 'darwin'],
    [{os: 'linux'}, true, '', 'windows'],
    [{os: 'linux'}, true, 'linux', 'linux'],
    [{}, false, 'windows', 'linux'],
    [{os: 42}, false, 'windows', 'linux'],
    [{os: 'Windows'}, false, 'linux', 'windows'],
  ])('host %j local=%s goos=%j is %s', (host, isLocal, goos, want) => expect(hostOS(host, {isLocal, goos})).toBe(want));

  test.each([
    ['windows', true],
    ['linux', true],
    ['darwin', false],
    ['android', false],
  ])('%s can attach: %s', (os, want) => expect(canAttach(os)).toBe(want));

  test('steps per type', () => {
    expect(stepsFor('vibe')).toEqual(['host', 'type', 'tool', 'dir', 'details', 'proxy']);
    expect(stepsFor('attach')).toEqual(['host', 'type', 'console', 'preview', 'details']);
  });

  test('the local host first, then online hosts that are not Android; bad records dropped', () => {
    const local = {hostId: 'me', online: false};
    const hosts = [{hostId: 'a', online: true}, {hostId: 'b', online: false}, {hostId: 'c', online: true, os: 'android'},
      null, 'x', {online: true}, {hostId: 'd', online: 'yes'}, local];
    expect(wizardHosts(hosts, (x) => x === local).map((x) => x.hostId)).toEqual(['me', 'a']);
  });
});

describe('agents and consoles', () => {
  const clis = [{name: 'A', cmd: 'a', top: true}, {name: 'B', cmd: 'b'}, {name: 'C', cmd: 'c'}];
  test.each([
    [[], ['a'], ['b', 'c']],
    [['c'], ['a', 'c'], ['b']],
    [['c', 'b', 'c', 'a', 'zz', 5], ['a', 'c', 'b'], []],
    ['not a list', ['a'], ['b', 'c']],
  ])('added %j shows %j, offers %j', (added, shown, more) => {
    const r = offeredClis(clis, added);
    expect([r.shown.map((c) => c.cmd), r.more.map((c) => c.cmd)]).toEqual([shown, more]);
  });

  test.each([
    [{running: 'claude', title: 'x', image: 'pwsh.exe'}, 'claude'],
    [{title: '  build  ', image: 'pwsh.exe'}, 'build'],
    [{title: '', image: 'pwsh.exe'}, 'pwsh'],
    [{image: 'CMD.EXE'}, 'CMD'],
    [{title: 7, image: null}, ''],
    [null, ''],
  ])('console %j is named %j', (c, want) => expect(consoleName(c)).toBe(want));
});

describe('folder picker', () => {
  test.each([
    ['/home/me', 'src', '/home/me/src'],
    ['/', 'etc', '/etc'],
    ['C:\\', 'Users', 'C:\\Users'],
    ['', 'C:', 'C:'],
  ])('%j + %j is %j', (path, name, want) => expect(joinPath(path, name)).toBe(want));

  test('listings with missing or wrong-typed fields', () => {
    expect(normaliseListing(null)).toEqual({path: '', parent: '', entries: []});
    expect(normaliseListing({path: 3, entries: [{name: 'a', dir: true}, {name: ''}, {dir: true}, 'x', {name: 'b', dir: 'yes'}]}))
      .toEqual({path: '', parent: '', entries: [{name: 'a', dir: true}, {name: 'b', dir: false}]});
  });
});

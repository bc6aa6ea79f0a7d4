import {describe, expect, test} from 'vitest';
import {barGroups, commandBytes, completeHub, groupLabel, hubFor, presetGroup, syncDecision} from '../src/cmdhub.js';
import {clampFontSize, loadSettings} from '../src/settings.js';

const names = {default: 'Common', vibecoding: 'Coding Agent'};
const user = (id, over = {}) => ({id, name: id, visible: true, commands: [{id: 'c-' + id, label: '', text: 'ls', enter: true}], ...over});

describe('group names', () => {
  const words = {default: ['Common', 'Allgemein'], vibecoding: ['Coding Agent', 'Coding-Agent']};
  const names = {default: 'Allgemein', vibecoding: 'Coding-Agent'};
  test.each([
    [{id: 'default', name: 'Common'}, 'Allgemein'],
    [{id: 'vibecoding', name: ''}, 'Coding-Agent'],
    [{id: 'default', name: 'Mine'}, 'Mine'],
    [{id: 'u1', name: 'Common'}, 'Common'],
  ])('%j shows %j', (g, want) => expect(groupLabel(g, names, words)).toBe(want));
});

describe('presets and merging', () => {
  test('a fresh profile holds the two presets: default shown, vibecoding not', () => {
    const hub = completeHub(null, names, 'me@example.com');
    expect(hub.groups.map((g) => [g.id, g.name, g.visible])).toEqual([['default', 'Common', true], ['vibecoding', 'Coding Agent', false]]);
    expect(hub.groups[0].commands.map((c) => c.label)).toEqual(['Esc', 'Tab', '^C', '↑', '↓', 'Enter']);
    expect(hub.groups[1].commands.map((c) => c.id)).toEqual(['vc-continue', 'vc-commit', 'vc-push', 'vc-compact', 'vc-review', 'vc-clear', 'vc-status']);
    expect(hub.updatedAt).toBe(0);
  });

  test.each([
    ['vibecoding missing', [presetGroup('default', 'Mine'), user('u1')], ['vibecoding', 'default', 'u1']],
    ['both missing', [user('u1'), user('u2')], ['default', 'vibecoding', 'u1', 'u2']],
    ['none missing, order kept', [user('u1'), presetGroup('vibecoding', 'V'), presetGroup('default', 'D')], ['u1', 'vibecoding', 'default']],
    ['duplicates and junk dropped', [user('u1'), user('u1'), null, {name: 'no id'}, 'x'], ['default', 'vibecoding', 'u1']],
  ])('%s', (_, groups, want) => expect(completeHub({updatedAt: 5, groups}, names).groups.map((g) => g.id)).toEqual(want));

  test('commands without text are dropped, except the built-in ones', () => {
    const hub = completeHub({groups: [user('u1', {commands: [{id: 'a', text: ''}, {id: 'b', text: 'x', label: 7}, {text: 'no id'}]})]}, names);
    expect(hub.groups[2].commands).toEqual([{id: 'b', label: '', text: 'x', enter: true}]);
  });

  test("another account's stored hub is absent; the same account's is kept", () => {
    const stored = {updatedAt: 9, account: 'a@example.com', groups: [user('u1')]};
    expect(hubFor(stored, 'b@example.com', names).groups.map((g) => g.id)).toEqual(['default', 'vibecoding']);
    expect(hubFor(stored, 'b@example.com', names).updatedAt).toBe(0);
    expect(hubFor(stored, 'a@example.com', names).groups.map((g) => g.id)).toEqual(['default', 'vibecoding', 'u1']);
  });
});

describe('sync decision', () => {
  const local = {updatedAt: 100};
  test.each([
    ['newer', {updatedAt: 200}, false, 'take'],
    ['older', {updatedAt: 50}, false, 'send'],
    ['equal', {updatedAt: 100}, false, 'keep'],
    ['none', null, false, 'send'],
    ['absent', undefined, false, 'send'],
    ['non-numeric', {updatedAt: '300'}, false, 'send'],
    ['not finite', {updatedAt: Infinity}, false, 'send'],
    ['failed', {updatedAt: 200}, true, 'keep'],
  ])('%s', (_, remote, failed, want) => expect(syncDecision(local, remote, failed)).toBe(want));
});

describe('key bar', () => {
  const hub = completeHub(null, names);
  test.each([
    ['builtin:esc', [27]],
    ['builtin:tab', [9]],
    ['builtin:ctrlc', [3]],
    ['builtin:up', [27, 91, 65]],
    ['builtin:down', [27, 91, 66]],
    ['builtin:enter', [13]],
  ])('%s sends %j', (id, want) => expect([...commandBytes({id, text: '', enter: false})]).toEqual(want));

  test('a user command sends its UTF-8 text, then 13 when enter is set', () => {
    expect([...commandBytes({id: 'x', text: 'é/', enter: true})]).toEqual([0xc3, 0xa9, 0x2f, 13]);
    expect([...commandBytes({id: 'x', text: 'ls', enter: false})]).toEqual([0x6c, 0x73]);
    expect([...commandBytes(hub.groups[1].commands[3])]).toEqual([...new TextEncoder().encode('/compact'), 13]);
  });

  test.each([
    [{vibeBar: 0, defaultShown: false}, []],
    [{vibeBar: 0, defaultShown: true}, ['default']],
    [{vibeBar: 1, defaultShown: false}, ['vibecoding']],
    [{vibeBar: 2, defaultShown: true}, ['default']],
  ])('%j shows %j', (opts, want) => expect(barGroups(hub, opts).map((g) => g.id)).toEqual(want));

  test('user groups by their flag, empty ones never', () => {
    const h2 = completeHub({groups: [user('on'), user('off', {visible: false}), user('empty', {commands: []})]}, names);
    expect(barGroups(h2, {vibeBar: 0, defaultShown: false}).map((g) => g.id)).toEqual(['on']);
  });
});

describe('font size', () => {
  test.each([
    [28 + 1, 28],
    [9, 10],
    [14, 14],
    ['x', 14],
    [16.6, 17],
  ])('%j is kept as %j', (n, want) => expect(clampFontSize(n)).toBe(want));

  test('a stored size outside the range comes back inside', () => {
    localStorage.setItem('kx_settings', JSON.stringify({fontSize: 99, schemeKey: 5}));
    expect(loadSettings()).toMatchObject({fontSize: 28, schemeKey: 'campbell', fontKey: 'jetbrains'});
    localStorage.setItem('kx_settings', '[1]');
    expect(loadSettings().fontSize).toBe(14);
  });
});

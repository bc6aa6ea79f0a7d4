// The command hub without DOM: the preset groups, loading and merging, the sync decision against
// the account's copy, and the bytes a command sends.
import {randomBase36} from './random.js';

export const DEFAULT_GROUP = 'default';
export const VIBE_GROUP = 'vibecoding';
export const PRESETS = [DEFAULT_GROUP, VIBE_GROUP];

const VIBE_COMMANDS = ['continue', 'commit', 'push', '/compact', '/review', '/clear', '/status'];

// The built-in commands' fixed bytes. Enter is the one byte a terminal's Enter key sends: with a
// line feed after it, a shell on the usual line settings would take two Enters.
export const BUILTIN_BYTES = {
  'builtin:esc': [27],
  'builtin:tab': [9],
  'builtin:ctrlc': [3],
  'builtin:up': [27, 91, 65],
  'builtin:down': [27, 91, 66],
  'builtin:enter': [13],
};

// A preset group as it comes new; `name` is the text of its name key.
export function presetGroup(id, name) {
  if (id === DEFAULT_GROUP) {
    const b = (key, label) => ({id: 'builtin:' + key, label, text: '', enter: false});
    return {id, name, visible: true, commands: [b('esc', 'Esc'), b('tab', 'Tab'), b('ctrlc', '^C'), b('up', '↑'), b('down', '↓'),
      b('enter', 'Enter')]};
  }
  return {id, name, visible: false,
    commands: VIBE_COMMANDS.map((c) => ({id: 'vc-' + c.replace(/\W/g, ''), label: c, text: c, enter: true}))};
}

// A group's name as shown: for a preset whose name is still one of its words in any language
// (`presetWords`, by group id), the word of the page's language (`names`); else the name itself.
export function groupLabel(g, names, presetWords) {
  if (!PRESETS.includes(g.id)) return g.name;
  return !g.name || presetWords[g.id].includes(g.name) ? names[g.id] : g.name;
}

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

function cleanCommand(c) {
  if (!isObj(c) || typeof c.id !== 'string' || !c.id) return null;
  const text = typeof c.text === 'string' ? c.text : '';
  if (!text && !BUILTIN_BYTES[c.id]) return null;
  return {id: c.id, label: typeof c.label === 'string' ? c.label : '', text, enter: c.enter !== false && !BUILTIN_BYTES[c.id]};
}

function cleanGroup(g) {
  if (!isObj(g) || typeof g.id !== 'string' || !g.id) return null;
  const commands = (Array.isArray(g.commands) ? g.commands : []).map(cleanCommand).filter(Boolean);
  return {id: g.id, name: typeof g.name === 'string' ? g.name : '', visible: g.visible !== false, commands};
}

// A hub from anything stored or received, the missing presets put in front; `names` gives the
// presets' names.
export function completeHub(v, names, account) {
  const o = isObj(v) ? v : {};
  const groups = (Array.isArray(o.groups) ? o.groups : []).map(cleanGroup).filter(Boolean);
  const seen = new Set();
  const unique = groups.filter((g) => !seen.has(g.id) && seen.add(g.id));
  const missing = PRESETS.filter((id) => !seen.has(id)).map((id) => presetGroup(id, names[id]));
  const updatedAt = typeof o.updatedAt === 'number' && Number.isFinite(o.updatedAt) ? o.updatedAt : 0;
  return {updatedAt, account: typeof o.account === 'string' ? o.account : account || '', groups: [...missing, ...unique]};
}

// The stored hub counts only for the account it was made under; another account's is absent.
export function hubFor(stored, account, names) {
  const sameAccount = isObj(stored) && (stored.account || '') === (account || '');
  return completeHub(sameAccount ? stored : null, names, account);
}

// What start-up does with the account's copy: "take" it, "send" ours, or "keep" both as they are.
// remote: the answer's commands (undefined when the request failed).
export function syncDecision(local, remote, failed) {
  if (failed) return 'keep';
  if (!isObj(remote) || typeof remote.updatedAt !== 'number' || !Number.isFinite(remote.updatedAt)) return 'send';
  if (remote.updatedAt > local.updatedAt) return 'take';
  if (remote.updatedAt < local.updatedAt) return 'send';
  return 'keep';
}

// The bytes a command sends: a built-in's fixed ones, else the text's UTF-8 and 13 with enter.
export function commandBytes(c) {
  if (BUILTIN_BYTES[c.id]) return Uint8Array.from(BUILTIN_BYTES[c.id]);
  const text = new TextEncoder().encode(c.text);
  if (!c.enter) return text;
  const out = new Uint8Array(text.length + 1);
  out.set(text);
  out[text.length] = 13;
  return out;
}

// The groups on a tab's key bar, in hub order, each with commands.
export function barGroups(hub, {vibeBar, defaultShown}) {
  return hub.groups.filter((g) => {
    if (!g.commands.length) return false;
    if (g.id === VIBE_GROUP) return vibeBar === 1;
    if (g.id === DEFAULT_GROUP) return defaultShown;
    return g.visible;
  });
}

export const newID = () => randomBase36(8);

// The remote configuration as the page reads it: the cached copy (kx_remote_config), typed reads
// with built-in defaults, the update level, regions and the coding-agent list.
import {env} from './bridge.js';
import {REQUEST_TIMEOUT_MS, withTimeLimit} from './service.js';
import {K, readJSON, writeJSON} from './storage.js';

export const BUILD = 10311;
export const VERSION = '1.0.3';
export const CACHE_MAX_AGE_MS = 3600000;

/* global __HV_DEPLOY__ */
// The deployment's endpoints: from the window's settings, else from the build.
function deploy() {
  const fromEnv = env().deploy;
  if (fromEnv) return fromEnv;
  return typeof __HV_DEPLOY__ !== 'undefined' ? __HV_DEPLOY__ : {servers: []};
}

const DEFAULT_CLIS = [
  {name: 'Claude CLI', cmd: 'claude', top: true},
  {name: 'Codex CLI', cmd: 'codex', top: true},
  {name: 'Gemini CLI', cmd: 'gemini', top: true},
  {name: 'Copilot CLI', cmd: 'copilot', top: true},
];

// key -> [type, default]
const KEYS = {
  weak_prompt_build: ['number', 0],
  strong_prompt_build: ['number', 0],
  block_build: ['number', 0],
  latest_build: ['number', 0],
  latest_version: ['string', ''],
  update_url: ['string', ''],
  update_notes: ['string', ''],
  voice_input_enabled: ['boolean', true],
  announcement: ['string', ''],
  require_e2e: ['boolean', true],
  asr_base: ['string', ''],
  servers: ['string', () => JSON.stringify(deploy().servers || [])],
  vibe_clis: ['string', () => JSON.stringify(DEFAULT_CLIS)],
};

export function emptyCache() {
  return {params: {}, version: 0, etag: '', fetchedAt: 0};
}

export function loadCache() {
  const c = readJSON(K.remoteConfig, null);
  if (!c || typeof c !== 'object' || !c.params || typeof c.params !== 'object') return emptyCache();
  return {
    params: c.params,
    version: Number(c.version) || 0,
    etag: typeof c.etag === 'string' ? c.etag : '',
    fetchedAt: Number(c.fetchedAt) || 0,
  };
}

export function saveCache(cache) {
  writeJSON(K.remoteConfig, cache);
}

// params[key].value when it has the key's type (numbers truncated toward zero), else the default.
export function get(cache, key) {
  const [kind, def] = KEYS[key];
  const entry = cache.params[key];
  const v = entry && typeof entry === 'object' ? entry.value : undefined;
  if (typeof v === kind && (kind !== 'number' || Number.isFinite(v))) return kind === 'number' ? Math.trunc(v) : v;
  return typeof def === 'function' ? def() : def;
}

// 3 block, 2 strong, 1 weak, 0 none, for this build.
export function updateLevel(cache) {
  if (get(cache, 'block_build') > BUILD) return 3;
  if (get(cache, 'strong_prompt_build') > BUILD) return 2;
  if (get(cache, 'weak_prompt_build') > BUILD) return 1;
  return 0;
}

function parseList(text) {
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// https and wss only, except for loopback services; anything else reads as no endpoint, so the
// account key never travels in the clear.
export function secureURL(text) {
  const s = String(text || '').trim();
  if (!s) return '';
  let u;
  try {
    u = new URL(s);
  } catch {
    return '';
  }
  if (u.protocol === 'https:' || u.protocol === 'wss:') return s;
  if ((u.protocol === 'http:' || u.protocol === 'ws:') && isLoopback(u.hostname)) return s;
  return '';
}

function isLoopback(host) {
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

export function regions(cache) {
  return parseList(get(cache, 'servers')).filter((r) => r && typeof r === 'object');
}

// The region chosen by `serverId` (else "auto", else none) with its endpoints.
export function currentRegion(cache, serverId) {
  const list = regions(cache);
  const r = list.find((x) => x.id === serverId) || list.find((x) => x.id === 'auto') || {};
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  return {
    id: text(r.id),
    relay: secureURL(r.relay),
    stun: text(r.stun),
    speech: secureURL(r.asr) || secureURL(get(cache, 'asr_base')),
  };
}

// A command the wizard may run on a host: plain words only.
const PLAIN_COMMAND = /^[A-Za-z0-9._-]+( [A-Za-z0-9._=/-]+)*$/;

export function vibeClis(cache) {
  const list = parseList(get(cache, 'vibe_clis'))
    .filter((c) => c && typeof c === 'object' && c.name && c.cmd)
    .map((c) => ({name: String(c.name), cmd: String(c.cmd), top: c.top === true}))
    .filter((c) => PLAIN_COMMAND.test(c.cmd));
  return list.length ? list : DEFAULT_CLIS.map((c) => ({...c}));
}

// Fetches the configuration unless the cache is younger than an hour (or `force`); returns the
// new cache, saved. A 304 only renews fetchedAt; failures, and an answer that takes longer than
// `timeoutMs`, keep the cache.
export async function fetchConfig(cache, {base, key, os, force, now = Date.now(), fetch = window.fetch, timeoutMs = REQUEST_TIMEOUT_MS}) {
  if (!force && cache.fetchedAt && now - cache.fetchedAt < CACHE_MAX_AGE_MS) return cache;
  let url = `${base}/config?platform=desktop&build=${BUILD}`;
  if (os) url += '&os=' + encodeURIComponent(os);
  const headers = {};
  if (key) headers.Authorization = 'Bearer ' + key;
  if (cache.etag) headers['If-None-Match'] = cache.etag;
  let res;
  let body;
  try {
    [res, body] = await withTimeLimit(timeoutMs, async (signal) => {
      const r = await fetch(url, {headers, cache: 'no-store', signal});
      return [r, r.ok ? await r.json() : null];
    });
  } catch {
    return cache;
  }
  if (res.status === 304) {
    const next = {...cache, fetchedAt: now};
    saveCache(next);
    return next;
  }
  if (!res.ok) return cache;
  const next = {
    params: body && typeof body.params === 'object' && body.params ? body.params : {},
    version: Number(body && body.version) || 0,
    etag: res.headers.get('ETag') || '',
    fetchedAt: now,
  };
  saveCache(next);
  return next;
}

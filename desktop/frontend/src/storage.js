// The page's browser storage: every key it keeps, and guarded reads and writes (storage can be
// full or switched off; the page then runs on its in-memory state).
export const K = {
  account: 'kx_account',
  settings: 'kx_settings',
  remoteConfig: 'kx_remote_config',
  serverId: 'kx_server_id',
  lang: 'kx_lang',
  hosts: 'kx_hosts',
  tabs: 'kx_tabs',
  lastProxyType: 'kx_last_proxy_type',
  lastProxyHost: 'kx_last_proxy_host',
  lastProxyPort: 'kx_last_proxy_port',
  userId: 'hv_user_id',
  voiceBtn: 'voice_btn',
  wizAddedClis: 'wiz_added_clis',
  cmdHub: 'chub_v1',
  cmdGroupVisible: (groupId) => 'chub_vis_' + groupId,
};

export function read(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function write(key, text) {
  try {
    localStorage.setItem(key, text);
  } catch {
    // Kept in memory only.
  }
}

export function remove(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored.
  }
}

// The parsed JSON under `key`, or `fallback` when absent or not JSON.
export function readJSON(key, fallback) {
  const text = read(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function writeJSON(key, value) {
  write(key, JSON.stringify(value));
}

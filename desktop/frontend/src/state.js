// The one record of state that every view shares.
export const state = {
  account: null, // {token, email}
  settings: null, // terminal and voice settings
  hostname: '',
  goos: '',
  localHostId: '',
  homeSub: 'sessions',
  homeLoaded: false,
  tabs: [],
  active: 'home', // "home" or a tab's key
  hosts: [],
  hostsListed: false, // a host list has arrived
  hostsFailed: false, // the last host list request failed
  feedbackUnread: 0,
  cmdHub: null,
  config: null, // the remote configuration cache
};

export const isLocalHost = (host) => !!host && !!state.localHostId && host.hostId === state.localHostId;

export const findHost = (hostId) => state.hosts.find((h) => h.hostId === hostId);

export const activeTab = () => state.tabs.find((t) => t.key === state.active);

// Views register their repaint functions here, so modules need not import each other in a ring.
export const views = {
  repaintHome: () => {},
  repaintStrip: () => {},
  repaintAccount: () => {},
  connect: () => {},
  activate: () => {},
  openAccount: () => {},
  openCommands: () => {},
  keyBar: () => {},
  rebuildKeyBars: () => {},
  openFiles: null, // the file drawer, where there is one
  closeTab: () => {},
};

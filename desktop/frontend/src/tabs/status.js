// A tab's connection state, and the one way to change it.
import {views} from '../state.js';

export const Status = Object.freeze({
  connecting: 'connecting',
  reconnecting: 'reconnecting',
  connected: 'connected',
  error: 'error',
  ended: 'ended',
  kicked: 'kicked',
  gone: 'gone',
  off: 'off', // restored, not connected yet
});

const known = new Set(Object.values(Status));

export function setStatus(tab, status) {
  if (!known.has(status)) throw new Error('unknown tab status ' + status);
  tab.status = status;
  views.repaintStrip();
}

// The desktop log and usage events, both through the backend; neither ever throws.
import {call, onListenerError} from './bridge.js';
import {describeError} from './errors.js';

function piece(v) {
  if (typeof v === 'string') return v;
  if (v instanceof Error) return describeError(v);
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}

// log('INFO' | 'WARN' | 'ERROR', ...values): the values joined with blanks.
export function log(level, ...values) {
  call('Log', level, values.map(piece).join(' ')).catch(() => {});
}

// Usage event `name` with its properties as JSON text ("" when there are none).
export function track(name, props) {
  call('TrackEvent', name, props ? JSON.stringify(props) : '').catch(() => {});
}

// A failure nothing else catches: the log and the console.
function uncaught(what, e) {
  log('ERROR', what, e);
  console.error(what, e);
}

export function installGlobalHandlers() {
  onListenerError(uncaught);
  window.addEventListener('error', (e) => log('ERROR', 'uncaught', e.error || e.message));
  window.addEventListener('unhandledrejection', (e) => log('ERROR', 'unhandledrejection', e.reason));
}

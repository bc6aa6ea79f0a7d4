// The desktop log and usage events, both through the backend; neither ever throws.
import {call} from './bridge.js';

function piece(v) {
  if (typeof v === 'string') return v;
  if (v instanceof Error) return v.stack || v.message;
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

export function installGlobalHandlers() {
  window.addEventListener('error', (e) => log('ERROR', 'uncaught', e.error || e.message));
  window.addEventListener('unhandledrejection', (e) => log('ERROR', 'unhandledrejection', e.reason));
}

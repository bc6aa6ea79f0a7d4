// Failures as values. A rejected backend call is a CallError carrying the backend's exact text;
// what the page decides on is its kind, found here and nowhere else.
export class CallError extends Error {
  constructor(method, text) {
    super(text);
    this.name = 'CallError';
    this.method = method;
  }
}

export const ErrorKind = Object.freeze({
  sessionGone: 'session-gone',
  hostKeyChanged: 'host-key-changed',
  hostTooLow: 'host_too_low',
  other: 'other',
});

// The backend's texts for the kinds, found anywhere in an error's text (a relay error carries
// host_too_low inside its own words).
const WIRE = [
  ['host-key-changed', ErrorKind.hostKeyChanged],
  ['session-gone', ErrorKind.sessionGone],
  ['host_too_low', ErrorKind.hostTooLow],
];

export function errorKind(e) {
  const text = String(e && e.message !== undefined ? e.message : e);
  const hit = WIRE.find(([wire]) => text.includes(wire));
  return hit ? hit[1] : ErrorKind.other;
}

// An error for the log: its message, and where it was thrown in the page. A CallError's stack is
// the bridge's, so it goes without. Engines differ: V8's stack starts with the message, WebKit's
// holds the frames only.
export function describeError(e) {
  if (!(e instanceof Error)) return String(e);
  const text = e.message || e.name;
  if (e instanceof CallError || !e.stack) return text;
  const stack = String(e.stack).trim();
  return stack.includes(text) ? stack : text + '\n' + stack;
}

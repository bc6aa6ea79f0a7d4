import {describe, expect, test} from 'vitest';
import {CallError, ErrorKind, describeError, errorKind} from '../src/errors.js';

describe('error kinds from the backend texts', () => {
  test.each([
    ['session-gone', ErrorKind.sessionGone],
    ['attach: session-gone', ErrorKind.sessionGone],
    ['e2e: host-key-changed for h-far', ErrorKind.hostKeyChanged],
    ['relay: refused: host_too_low', ErrorKind.hostTooLow],
    ['session gone', ErrorKind.other],
    ['host_key_changed', ErrorKind.other],
    ['sessiond unreachable (127.0.0.1:28079): connection refused', ErrorKind.other],
    ['', ErrorKind.other],
  ])('%j -> %s', (text, kind) => {
    expect(errorKind(new CallError('OpenRemoteSession', text))).toBe(kind);
    expect(errorKind(new Error(text))).toBe(kind);
  });
});

// Stacks as the two engines write them.
const withStack = (e, stack) => Object.assign(e, {stack});

describe('errors in the log', () => {
  test.each([
    ['a refused call: its text only', withStack(new CallError('RelaunchToLogin', 'hvlogin not found'), 'settle@user-script:1:30:20'), 'hvlogin not found'],
    ['WebKit: the message, then the frames', withStack(new TypeError('x is undefined'), 'onOut@hvapp://app/app.js:1:2\ndispatch@user-script:1:9:3'),
      'x is undefined\nonOut@hvapp://app/app.js:1:2\ndispatch@user-script:1:9:3'],
    ['V8: the stack, which holds the message', withStack(new TypeError('x is undefined'), 'TypeError: x is undefined\n    at onOut (app.js:1:2)'),
      'TypeError: x is undefined\n    at onOut (app.js:1:2)'],
    ['no stack: the message', withStack(new Error('boom'), undefined), 'boom'],
    ['not an error: its text', 'plain', 'plain'],
  ])('%s', (_, e, want) => expect(describeError(e)).toBe(want));
});

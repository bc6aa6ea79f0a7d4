// The window's bridge script (internal/webwin/bridge/bridge.js) on a window of its own, over a
// transport the test scripts.
import {readFileSync} from 'node:fs';
import {join} from 'node:path';

const source = readFileSync(join(import.meta.dirname, '../../../../internal/webwin/bridge/bridge.js'), 'utf8');

// answer(message) -> {ok, value | error}; `deliver(...events)` hands events to the bridge.
export function loadBridge(answer = () => ({ok: true, value: null})) {
  const win = new EventTarget();
  const sent = [];
  let deliver;
  const makeTransport = (d) => {
    deliver = d;
    return (m) => (sent.push(m), Promise.resolve(answer(m)));
  };
  new Function('window', 'return (' + source + ')')(win)(makeTransport, {controlBase: 'x'});
  return {hv: win.hv, win, sent, deliver: (...events) => deliver(events)};
}

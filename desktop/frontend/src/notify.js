// System notifications with a click action: each gets the tag "n<counter>"; the newest 20
// actions are kept, and "notify:click" runs and forgets the one of its tag.
import {call, on} from './bridge.js';

const KEPT = 20;
const actions = new Map();
let counter = 0;

export function notify(title, body, onClick) {
  const tag = 'n' + ++counter;
  actions.set(tag, onClick);
  if (actions.size > KEPT) actions.delete(actions.keys().next().value);
  call('Notify', title, body, tag).catch(() => {});
}

export function listenNotifyClicks() {
  on('notify:click', (tag) => {
    const action = actions.get(tag);
    if (!action) return;
    actions.delete(tag);
    action();
  });
}

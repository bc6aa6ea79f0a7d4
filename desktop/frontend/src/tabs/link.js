// A tab's connection to its session through the backend, in the manner of xterm's attach add-on:
// the link sends the emulator's input and size, writes the session's output into the emulator,
// acknowledges what the emulator has parsed, and owns the session's event subscriptions and the
// timers of the attempt. A tab has one link at a time, of its own kind; every connect makes a new
// one and disposes of the old.
//
// Output: each "term:out:" chunk is written with a callback, which counts its bytes as parsed;
// parsed bytes are acknowledged (AckOutput) in batches, at once from ACK_AT bytes, else after
// ACK_DELAY_MS. A link that goes away acknowledges at once what it wrote and the emulator has not
// parsed yet, and ignores those callbacks later, so every byte written is acknowledged exactly
// once. The lines the page writes itself are not counted.
//
// Input and sizes leave in the order of the page's events. A paste that waits for the clipboard
// holds its place in that order (hold), and what comes after waits behind it.
//
// Remote links: the first "term:link:" of a link is its first link; each later one (an upgrade to
// direct, a reconnect) is followed by the session's output ring again, so the screen is reset
// first, in the order of what was written.
//
// Replays: every connection (an attach, each remote link) starts with the session's output ring;
// "term:live:" says where it ends. Until then the emulator draws without answering the terminal
// queries it meets (replayBegins, replayEnds): the program that asked them is long done, and an
// answer would arrive as typed input.
import {call, discard, on} from '../bridge.js';
import {log} from '../log.js';
import {base64ToBytes} from './bytes.js';
import {replayBegins, replayEnds, resetScreen, writeOutput} from './terminal.js';

export const ACK_AT = 128 << 10;
export const ACK_DELAY_MS = 20;
// A paste whose clipboard never answers gives the keyboard back after this.
const HOLD_MS = 5000;

const LOCAL_EVENTS = ['out', 'live', 'exit', 'kicked', 'event'];
const KINDS = {
  local: {open: 'OpenSession', input: 'SendInput', resize: 'Resize', close: 'CloseSession', events: LOCAL_EVENTS},
  remote: {
    open: 'OpenRemoteSession',
    input: 'SendRemoteInput',
    resize: 'ResizeRemoteSession',
    close: 'CloseRemoteSession',
    events: [...LOCAL_EVENTS, 'reconn', 'gone', 'link', 'e2e'],
  },
};

const eventName = (event, sid) => `term:${event}:${sid}`;

export class Link {
  constructor(tab) {
    this.tab = tab;
    this.kind = KINDS[tab.kind];
    this.sid = '';
    this.size = null; // the size the session was last given
    this.links = 0; // "term:link:" events seen
    this.ended = false;
    this.subs = [];
    this.timers = new Map();
    this.queue = []; // [{ready, items}] of input and sizes
    this.unparsed = 0; // written, not parsed yet
    this.unacked = 0; // parsed, not acknowledged yet
    this.ackTimer = 0;
  }

  // Drops what earlier connections of `sid` left in the bridge while nobody listened.
  forget(sid) {
    for (const event of this.kind.events) discard(eventName(event, sid));
  }

  // The backend call that opens or resumes the session; answers its id.
  open(...args) {
    return call(this.kind.open, ...args);
  }

  // Subscribes to the session's events. handlers: {out, exit, kicked, event, ...} of the kind;
  // output reaches the emulator here before handlers.out runs. `size` is the one the session was
  // opened with; an emulator fitted again meanwhile gives the session its new one.
  attach(sid, size, handlers) {
    if (this.ended) return;
    this.sid = sid;
    this.size = size;
    replayBegins(this.tab);
    for (const event of this.kind.events) {
      this.subs.push(on(eventName(event, sid), (value) => this.onEvent(event, value, handlers)));
    }
    this.resize(this.tab.term.cols, this.tab.term.rows);
  }

  onEvent(event, value, handlers) {
    if (event === 'out') this.output(value);
    if (event === 'link' && ++this.links > 1) {
      resetScreen(this.tab);
      replayBegins(this.tab);
    }
    if (event === 'live') replayEnds(this.tab);
    if (handlers[event]) handlers[event](value);
  }

  output(b64) {
    const bytes = base64ToBytes(b64);
    const n = bytes.length;
    this.unparsed += n;
    try {
      writeOutput(this.tab, bytes, () => this.parsed(n));
    } catch (e) {
      this.parsed(n);
      log('ERROR', 'terminal refused output sid=' + this.sid, e);
    }
  }

  parsed(n) {
    if (this.ended) return;
    this.unparsed -= n;
    this.ack(n);
  }

  ack(n) {
    if (n <= 0) return;
    this.unacked += n;
    if (this.unacked >= ACK_AT) this.flushAcks();
    else if (!this.ackTimer) this.ackTimer = setTimeout(() => this.flushAcks(), ACK_DELAY_MS);
  }

  flushAcks() {
    clearTimeout(this.ackTimer);
    this.ackTimer = 0;
    const n = this.unacked;
    this.unacked = 0;
    if (n > 0 && this.sid) call('AckOutput', this.sid, n).catch(() => {});
  }

  input(b64) {
    this.push([{input: b64}]);
  }

  resize(cols, rows) {
    if (this.size && this.size.cols === cols && this.size.rows === rows) return;
    this.size = {cols, rows};
    this.push([{cols, rows}]);
  }

  // Keeps a place in the order for input that comes later; returns fill(list of base64 input).
  hold() {
    const slot = {ready: false, items: []};
    this.queue.push(slot);
    const fill = (inputs) => {
      if (slot.ready) return;
      clearTimeout(timer);
      slot.ready = true;
      slot.items = inputs.map((input) => ({input}));
      this.drain();
    };
    const timer = setTimeout(() => fill([]), HOLD_MS);
    return fill;
  }

  push(items) {
    this.queue.push({ready: true, items});
    this.drain();
  }

  drain() {
    while (this.queue.length && this.queue[0].ready) {
      for (const item of this.queue.shift().items) this.send(item);
    }
  }

  send(item) {
    if (this.ended || !this.sid) return;
    const sent = 'input' in item ? call(this.kind.input, this.sid, item.input) : call(this.kind.resize, this.sid, item.cols, item.rows);
    sent.catch(() => {});
  }

  // Runs fn after ms unless the link goes first; a timer of the same name is replaced.
  later(name, ms, fn) {
    this.cancel(name);
    this.timers.set(name, setTimeout(fn, ms));
  }

  cancel(name) {
    clearTimeout(this.timers.get(name));
    this.timers.delete(name);
  }

  // A session that arrived for a link no longer wanted (its tab closed meanwhile).
  release(sid) {
    call(this.kind.close, sid).catch(() => {});
    this.forget(sid);
  }

  // Ends the client side of the session (the tab's, when this link never attached) and disposes.
  close() {
    const sid = this.sid || this.tab.sid;
    if (sid) call(this.kind.close, sid).catch(() => {});
    this.dispose();
  }

  dispose() {
    if (this.ended) return;
    for (const off of this.subs) off();
    this.subs = [];
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.queue = [];
    this.ack(this.unparsed);
    this.unparsed = 0;
    this.flushAcks();
    this.ended = true;
  }
}

// One voice recording, as a state machine over its microphone, the speech service's stream and
// the upload fallback; the overlay (voice.js) is its view.
//
//   mic frames --> level, PCM kept --> stream (while open and not failed)
//   stop       --> {"type":"stop"}, the final result within 4 s, else the upload of all PCM
//   stream failed or closed while a result is awaited --> the upload (once)
// The first finish counts: a final text, else the partial text, else nothing recognised.
import {joinPCM, rms, toPCM16} from './pcm.js';

export const PAUSE_MS = 2500;
export const VOICED_FRAMES = 3;
export const MAX_MS = 600000;
export const FINAL_WAIT_MS = 4000;
export const MIN_UPLOAD_SAMPLES = 1600;
export const LEVELS_KEPT = 200;

// deps: {openSocket() -> WebSocket-like | null, openMic(onFrame(float32, rate), onError) ->
//   Promise<{close()}>, upload(Int16Array) -> Promise<text>, threshold, now()}
// view: {recording(), level(levels), partial(text), elapsed(ms), recognizing(), result(text),
//   error(kind, message), close(), deliver(text), track(props)}
export class Recorder {
  constructor(deps, view) {
    this.deps = deps;
    this.view = view;
    this.openedAt = deps.now();
  }

  start() {
    this.end();
    // Each start is a run of its own: a microphone still opening for an earlier one is closed
    // when it comes, and its frames and failures count for nothing.
    this.run = (this.run || 0) + 1;
    Object.assign(this, {
      ended: false,
      stopped: false,
      finished: false,
      uploaded: false,
      sendAtOnce: false,
      streamOpen: false,
      failed: false,
      partialText: '',
      levels: [],
      chunks: [],
      voiced: 0,
      pauseMs: 0,
      elapsedMs: 0,
      mic: null,
      finalTimer: 0,
      delivered: false,
      text: undefined,
    });
    this.view.recording();
    this.openStream();
    this.openMic();
  }

  openStream() {
    const ws = (this.ws = this.deps.openSocket());
    if (!ws) return;
    ws.binaryType = 'arraybuffer';
    const mine = () => this.ws === ws && !this.ended;
    ws.onopen = () => mine() && (this.streamOpen = true);
    ws.onmessage = (e) => mine() && this.message(e.data);
    ws.onerror = () => mine() && this.streamFailed();
    ws.onclose = () => {
      if (!mine()) return;
      this.streamOpen = false;
      if (this.stopped && !this.finished) this.streamFailed();
    };
  }

  message(data) {
    let m;
    try {
      m = JSON.parse(data);
    } catch {
      return;
    }
    if (!m || typeof m !== 'object') return;
    const text = typeof m.text === 'string' ? m.text : '';
    if (m.type === 'partial') {
      this.partialText = text;
      this.view.partial(text);
    } else if (m.type === 'final') {
      this.finish(text);
    } else if (m.type === 'error') {
      this.streamFailed();
    }
  }

  streamFailed() {
    this.failed = true;
    if (this.stopped) this.uploadFallback();
  }

  async openMic() {
    const run = this.run;
    const current = () => run === this.run;
    try {
      const mic = await this.deps.openMic(
        (frame, rate) => current() && this.frame(frame, rate),
        (e) => current() && this.micFailed(e),
      );
      if (!current() || this.ended || this.stopped) mic.close();
      else this.mic = mic;
    } catch (e) {
      if (current()) this.micFailed(e);
    }
  }

  // The microphone could not open, or went away while recording.
  micFailed(e) {
    if (this.ended || this.finished) return;
    this.stopped = true;
    this.finished = true;
    clearTimeout(this.finalTimer);
    this.releaseMic();
    this.closeStream();
    this.fail('mic_failed', (e && e.message) || String(e));
  }

  frame(frame, rate) {
    if (this.stopped || this.ended) return;
    const level = rms(frame);
    this.levels.push(level);
    if (this.levels.length > LEVELS_KEPT) this.levels.shift();
    this.view.level(this.levels);
    const pcm = toPCM16(frame);
    this.chunks.push(pcm);
    if (this.ws && this.streamOpen && !this.failed) this.ws.send(pcm.buffer);
    const ms = (frame.length / rate) * 1000;
    if (level > this.deps.threshold) {
      this.voiced++;
      this.pauseMs = 0;
    } else {
      this.pauseMs += ms;
    }
    this.elapsedMs += ms;
    this.view.elapsed(this.elapsedMs);
    if ((this.voiced >= VOICED_FRAMES && this.pauseMs >= PAUSE_MS) || this.elapsedMs > MAX_MS) this.stop(false);
  }

  // `send`: the user's Send, which delivers the result at once.
  stop(send) {
    if (this.stopped || this.ended) return;
    this.stopped = true;
    this.sendAtOnce = !!send;
    this.releaseMic();
    if (this.ws && this.streamOpen && !this.failed) {
      this.ws.send(JSON.stringify({type: 'stop'}));
      this.view.recognizing();
      this.finalTimer = setTimeout(() => this.uploadFallback(), FINAL_WAIT_MS);
    } else {
      this.uploadFallback();
    }
  }

  finish(text) {
    if (this.finished || this.ended) return;
    this.finished = true;
    clearTimeout(this.finalTimer);
    this.releaseMic();
    this.closeStream();
    if (text.trim()) this.succeed(text);
    else if (this.partialText.trim()) this.succeed(this.partialText);
    else this.fail('nothing_recognized');
  }

  async uploadFallback() {
    if (this.uploaded || this.finished || this.ended) return;
    this.uploaded = true;
    clearTimeout(this.finalTimer);
    this.closeStream();
    const pcm = joinPCM(this.chunks);
    if (pcm.length < MIN_UPLOAD_SAMPLES) {
      this.finished = true;
      this.close();
      return;
    }
    this.view.recognizing();
    let text;
    try {
      text = String((await this.deps.upload(pcm)) || '');
    } catch (e) {
      if (this.finished || this.ended) return;
      this.finished = true;
      this.fail('recog_failed', (e && e.message) || String(e));
      return;
    }
    if (this.finished || this.ended) return;
    this.finished = true;
    if (text.trim()) this.succeed(text);
    else this.fail('nothing_recognized');
  }

  succeed(text) {
    this.text = text;
    this.view.track({ok: 1, ms: this.deps.now() - this.openedAt, chars: text.length});
    if (this.sendAtOnce) {
      this.send();
      return;
    }
    this.view.result(text);
  }

  fail(kind, message = '') {
    this.view.track({ok: 0, ms: this.deps.now() - this.openedAt});
    this.view.error(kind, message);
  }

  // The result's Send: delivered once, then the recorder closes.
  send() {
    if (this.delivered || this.text === undefined) return;
    this.delivered = true;
    this.view.deliver(this.text);
    this.close();
  }

  releaseMic() {
    if (this.mic) this.mic.close();
    this.mic = null;
  }

  closeStream() {
    const ws = this.ws;
    this.ws = null;
    this.streamOpen = false;
    if (ws) {
      try {
        ws.close();
      } catch {
        // Already gone.
      }
    }
  }

  // Stops everything; later callbacks do nothing.
  end() {
    this.ended = true;
    clearTimeout(this.finalTimer);
    this.releaseMic();
    this.closeStream();
  }

  close() {
    this.end();
    this.view.close();
  }
}

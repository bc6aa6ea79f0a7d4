import {afterEach, beforeEach, describe, expect, test, vi} from 'vitest';
import {clock, joinPCM, resample, rms, toPCM16, typedText} from '../src/voice/pcm.js';
import {FINAL_WAIT_MS, MAX_MS, PAUSE_MS, Recorder} from '../src/voice/recorder.js';
import {streamURL, uploadSpeech} from '../src/voice/voice.js';

const RATE = 16000;
const FRAME = 2048;
const FRAME_MS = (FRAME / RATE) * 1000; // 128
const loud = () => new Float32Array(FRAME).fill(0.5);
const quiet = () => new Float32Array(FRAME);

// A socket the test opens, answers and closes.
class FakeSocket {
  constructor() {
    this.sent = [];
    this.closed = false;
  }
  send(data) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen && this.onopen();
  }
  say(msg) {
    this.onmessage && this.onmessage({data: typeof msg === 'string' ? msg : JSON.stringify(msg)});
  }
  drop() {
    this.onclose && this.onclose();
  }
  get stops() {
    return this.sent.filter((d) => typeof d === 'string' && JSON.parse(d).type === 'stop').length;
  }
  get frames() {
    return this.sent.filter((d) => d instanceof ArrayBuffer);
  }
}

function rig({socket = true, upload = async () => 'uploaded', threshold = 0.012} = {}) {
  const r = {
    socket: socket ? new FakeSocket() : null,
    uploads: [],
    views: [],
    delivered: [],
    tracked: [],
    micClosed: 0,
    onFrame: null,
  };
  r.recorder = new Recorder(
    {
      openSocket: () => r.socket,
      openMic: async (onFrame) => {
        r.onFrame = onFrame;
        return {close: () => r.micClosed++};
      },
      upload: async (pcm) => {
        r.uploads.push(pcm);
        return upload(pcm);
      },
      threshold,
      now: () => Date.now(),
    },
    {
      recording: () => r.views.push('recording'),
      level: () => {},
      partial: (t) => r.views.push('partial:' + t),
      elapsed: () => {},
      recognizing: () => r.views.push('recognizing'),
      result: (t) => r.views.push('result:' + t),
      error: (kind, msg) => r.views.push('error:' + kind + (msg ? ':' + msg : '')),
      close: () => r.views.push('close'),
      deliver: (t) => r.delivered.push(t),
      track: (p) => r.tracked.push(p),
    },
  );
  r.start = async () => {
    r.recorder.start();
    await Promise.resolve(); // the microphone opens
  };
  r.frames = (make, n) => {
    for (let i = 0; i < n; i++) r.onFrame(make(), RATE);
  };
  return r;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('recorder', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a stream that never answers: the whole recording is uploaded 4 s after stop', async () => {
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 10);
    expect(r.socket.frames.length).toBe(10);
    expect(r.socket.frames[0].byteLength).toBe(FRAME * 2);
    r.recorder.stop(false);
    expect(r.socket.stops).toBe(1);
    expect(r.micClosed).toBe(1);
    await vi.advanceTimersByTimeAsync(FINAL_WAIT_MS - 1);
    expect(r.uploads.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.uploads.length).toBe(1);
    expect(r.uploads[0].length).toBe(10 * FRAME);
    expect(r.views.at(-1)).toBe('result:uploaded');
  });

  test('Send within 0.1 s without a connected stream closes without an upload', async () => {
    const r = rig();
    await r.start();
    r.onFrame(new Float32Array(1500).fill(0.5), RATE); // under 0.1 s of audio
    r.recorder.stop(true);
    await vi.runAllTimersAsync();
    expect(r.uploads).toEqual([]);
    expect(r.views.at(-1)).toBe('close');
    expect(r.delivered).toEqual([]);
  });

  test('an empty final after the partial "abc" gives "abc"; only the first finish counts', async () => {
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 3);
    r.socket.say({type: 'partial', text: 'abc'});
    r.recorder.stop(false);
    r.socket.say({type: 'final', text: ''});
    r.socket.say({type: 'final', text: 'later'});
    r.socket.drop();
    await vi.runAllTimersAsync();
    expect(r.views.filter((v) => v.startsWith('result:'))).toEqual(['result:abc']);
    expect(r.uploads).toEqual([]);
    expect(r.tracked).toEqual([{ok: 1, ms: expect.any(Number), chars: 3}]);
    r.recorder.send();
    r.recorder.send();
    expect(r.delivered).toEqual(['abc']);
    expect(r.views.at(-1)).toBe('close');
  });

  test('Send asks for the result and delivers it at once', async () => {
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 5);
    r.recorder.stop(true);
    r.socket.say({type: 'final', text: 'ls -la'});
    expect(r.delivered).toEqual(['ls -la']);
    expect(r.views.at(-1)).toBe('close');
    await vi.runAllTimersAsync();
    expect(r.uploads).toEqual([]);
  });

  test('a pause of 2500 ms after three voiced frames stops by itself; silence never does', async () => {
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 3);
    r.frames(quiet, Math.ceil(PAUSE_MS / FRAME_MS) - 1);
    expect(r.socket.stops).toBe(0);
    r.frames(quiet, 1);
    expect(r.socket.stops).toBe(1);

    const s = rig();
    await s.start();
    s.socket.open();
    s.frames(loud, 2); // two voiced frames are not enough
    s.frames(quiet, Math.floor(MAX_MS / FRAME_MS) - 2);
    expect(s.socket.stops).toBe(0);
    s.frames(quiet, 2); // past 10 minutes
    expect(s.socket.stops).toBe(1);
  });

  test('a stream error, a close while waiting or garbage: the upload, once', async () => {
    for (const spoil of [(s) => s.say({type: 'error'}), (s) => s.drop()]) {
      const r = rig();
      await r.start();
      r.socket.open();
      r.frames(loud, 3);
      r.socket.say('{not json');
      r.recorder.stop(false);
      spoil(r.socket);
      spoil(r.socket);
      await vi.runAllTimersAsync();
      expect(r.uploads.length).toBe(1);
      expect(r.views.at(-1)).toBe('result:uploaded');
    }
    // An error during the recording: frames stop going out; the stop uploads at once.
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 2);
    r.socket.say({type: 'error'});
    r.frames(loud, 2);
    expect(r.socket.frames.length).toBe(2);
    r.recorder.stop(false);
    await settle();
    expect(r.socket.stops).toBe(0);
    expect(r.uploads.length).toBe(1);
  });

  test('an upload that fails or recognises nothing shows the error', async () => {
    const failing = rig({socket: false, upload: async () => Promise.reject(new Error('HTTP 500'))});
    await failing.start();
    failing.frames(loud, 2);
    failing.recorder.stop(false);
    await vi.runAllTimersAsync();
    expect(failing.views.at(-1)).toBe('error:recog_failed:HTTP 500');
    expect(failing.tracked).toEqual([{ok: 0, ms: expect.any(Number)}]);

    const blank = rig({socket: false, upload: async () => '  '});
    await blank.start();
    blank.frames(loud, 2);
    blank.recorder.stop(false);
    await vi.runAllTimersAsync();
    expect(blank.views.at(-1)).toBe('error:nothing_recognized');
  });

  test('a microphone that fails shows the error; retry starts afresh', async () => {
    const r = rig();
    r.recorder.deps.openMic = async () => Promise.reject(new Error('Permission denied'));
    await r.start();
    await settle();
    expect(r.views.at(-1)).toBe('error:mic_failed:Permission denied');
    expect(r.socket.closed).toBe(true);

    r.recorder.deps.openMic = async (onFrame) => ((r.onFrame = onFrame), {close: () => r.micClosed++});
    r.socket = new FakeSocket();
    await r.start();
    r.socket.open();
    r.frames(loud, 2);
    expect(r.views.at(-1)).toBe('recording');
    expect(r.socket.frames.length).toBe(2);
  });

  test('a retry while the microphone opens: the earlier one is closed when it comes and counts for nothing', async () => {
    const r = rig();
    const opening = [];
    r.recorder.deps.openMic = (onFrame, onError) =>
      new Promise((resolve) => opening.push({onFrame, onError, resolve, closed: 0}));
    r.recorder.start();
    r.recorder.start(); // Retry
    const [first, second] = opening;
    second.resolve({close: () => second.closed++});
    first.resolve({close: () => first.closed++});
    await settle();
    expect([first.closed, second.closed]).toEqual([1, 0]);
    r.socket.open();
    first.onFrame(loud(), RATE);
    first.onError(new Error('gone'));
    second.onFrame(loud(), RATE);
    expect(r.socket.frames.length).toBe(1);
    expect(r.views.at(-1)).toBe('recording');
    r.recorder.stop(false);
    expect([first.closed, second.closed]).toEqual([1, 1]);
  });

  test('a microphone lost while recording ends it with the error, released, nothing uploaded', async () => {
    const r = rig();
    let lose;
    r.recorder.deps.openMic = async (onFrame, onError) => {
      r.onFrame = onFrame;
      lose = onError;
      return {close: () => r.micClosed++};
    };
    await r.start();
    r.socket.open();
    r.frames(loud, 3);
    lose(new Error('microphone disconnected'));
    expect(r.views.at(-1)).toBe('error:mic_failed:microphone disconnected');
    expect(r.micClosed).toBe(1);
    expect(r.socket.closed).toBe(true);
    await vi.runAllTimersAsync();
    expect(r.uploads).toEqual([]);
    expect(r.tracked).toEqual([{ok: 0, ms: expect.any(Number)}]);
  });

  test('cancel stops everything: late answers do nothing', async () => {
    const r = rig();
    await r.start();
    r.socket.open();
    r.frames(loud, 3);
    r.recorder.stop(false);
    const socket = r.socket;
    r.recorder.close();
    socket.say({type: 'final', text: 'late'});
    await vi.runAllTimersAsync();
    expect(r.uploads).toEqual([]);
    expect(r.views.filter((v) => v.startsWith('result'))).toEqual([]);
  });
});

describe('audio', () => {
  test.each([
    [-1, -32768],
    [1.5, 32767],
    [-0.5, -16384],
    [0, 0],
    [1, 32767],
    [-2, -32768],
    [0.5, 16383],
  ])('%s -> %s', (sample, want) => expect(toPCM16(Float32Array.of(sample))[0]).toBe(want));

  test('little-endian bytes, levels, resampling', () => {
    const pcm = joinPCM([Int16Array.of(1, -2), Int16Array.of(0x1234)]);
    expect([...new Uint8Array(pcm.buffer)]).toEqual([1, 0, 0xfe, 0xff, 0x34, 0x12]);
    expect(rms(Float32Array.of(0.5, -0.5))).toBeCloseTo(0.5);
    const at48 = new Float32Array(4800).map((_, i) => i / 4800);
    const at16 = resample(at48, 48000, 16000);
    expect(at16.length).toBe(1600);
    expect(at16[800]).toBeCloseTo(0.5, 3);
    expect(clock(65000)).toBe('1:05');
  });

  test('recognised text loses its control characters before it is typed', () => {
    expect(typedText('ls\x1b[201~\r\n -la\x07\x9b')).toBe('ls[201~ -la');
  });
});

describe('speech service', () => {
  test('the stream URL carries the escaped key; the upload sends type, bearer and body', async () => {
    expect(streamURL('https://asr.example', 'k/1+')).toBe('wss://asr.example/asr/stream?token=k%2F1%2B');
    expect(streamURL('http://127.0.0.1:9', 'k')).toBe('ws://127.0.0.1:9/asr/stream?token=k');
    const calls = [];
    const fetchFn = async (url, init) => {
      calls.push({url, init});
      return {ok: true, status: 200, json: async () => ({text: 'hi'})};
    };
    expect(await uploadSpeech('https://asr.example', 'key', Int16Array.of(1, 2), fetchFn)).toBe('hi');
    expect(calls[0].url).toBe('https://asr.example/asr');
    expect(calls[0].init.headers).toEqual({'Content-Type': 'application/octet-stream', Authorization: 'Bearer key'});
    expect(calls[0].init.body.byteLength).toBe(4);
    const refused = async () => ({ok: false, status: 401, json: async () => ({error: 'unauthorized'})});
    await expect(uploadSpeech('https://a', 'k', Int16Array.of(1), refused)).rejects.toThrow('unauthorized');
    const broken = async () => ({ok: false, status: 502, json: async () => Promise.reject(new Error('x'))});
    await expect(uploadSpeech('https://a', 'k', Int16Array.of(1), broken)).rejects.toThrow('HTTP 502');
    await expect(uploadSpeech('', 'k', Int16Array.of(1))).rejects.toThrow('no speech service');
  });
});

// Audio frames as the speech service takes them: signed 16-bit little-endian PCM at 16 kHz.

export const RATE = 16000;

// Each sample clamped to [-1, 1], times 32768 when negative, else 32767.
export function toPCM16(frame) {
  const out = new Int16Array(frame.length);
  for (let i = 0; i < frame.length; i++) {
    const s = Math.max(-1, Math.min(1, frame[i]));
    out[i] = s < 0 ? s * 32768 : s * 32767;
  }
  return out;
}

// The frame's RMS level (0 to 1).
export function rms(frame) {
  let sum = 0;
  for (let i = 0; i < frame.length; i++) sum += frame[i] * frame[i];
  return frame.length ? Math.sqrt(sum / frame.length) : 0;
}

// A frame taken at `from` Hz as `to` Hz, by linear interpolation.
export function resample(frame, from, to) {
  if (from === to || !frame.length) return frame;
  const n = Math.max(1, Math.round((frame.length * to) / from));
  const out = new Float32Array(n);
  const step = from / to;
  for (let i = 0; i < n; i++) {
    const x = i * step;
    const j = Math.floor(x);
    const a = frame[Math.min(j, frame.length - 1)];
    const b = frame[Math.min(j + 1, frame.length - 1)];
    out[i] = a + (b - a) * (x - j);
  }
  return out;
}

// The kept frames as one little-endian byte buffer.
export function joinPCM(chunks) {
  const total = chunks.reduce((n, c) => n + c.length, 0);
  const out = new Int16Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Recognised text as typed input: C0 and C1 controls (ESC among them) and DEL removed.
export function typedText(text) {
  return String(text).replace(/[\x00-\x1f\x7f-\x9f]/g, '');
}

// m:ss
export function clock(ms) {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The microphone in frames of 2048 samples at 16 kHz: an AudioContext asked for 16 kHz (echo
// cancellation and noise suppression on); when the device runs at another rate, each frame is
// resampled to 16 kHz.
import {RATE, resample} from './pcm.js';

export const FRAME = 2048;

const LOST = 'microphone disconnected';

// onFrame(float32 at 16 kHz, 16000); resolves {close()} or rejects (no microphone, refused).
// onError(error) once when the microphone goes away while open (unplugged, access withdrawn).
export async function openMicrophone(onFrame, {constraints, onError} = {}) {
  const media = navigator.mediaDevices;
  if (!media || !media.getUserMedia) throw new Error('no microphone');
  const stream = await media.getUserMedia({
    audio: constraints || {channelCount: 1, sampleRate: RATE, echoCancellation: true, noiseSuppression: true},
  });
  let ctx;
  try {
    ctx = new AudioContext({sampleRate: RATE});
  } catch {
    ctx = new AudioContext(); // a rate this device cannot open: resampled below
  }
  const source = ctx.createMediaStreamSource(stream);
  const node = ctx.createScriptProcessor(FRAME, 1, 1);
  const rate = ctx.sampleRate;
  node.onaudioprocess = (e) => {
    const input = e.inputBuffer.getChannelData(0);
    onFrame(rate === RATE ? new Float32Array(input) : resample(input, rate, RATE), RATE);
  };
  source.connect(node);
  node.connect(ctx.destination);
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  let closed = false;
  const tracks = stream.getAudioTracks();
  const lost = () => {
    if (closed) return;
    if (onError) onError(new Error(LOST));
  };
  // The browser ends a track whose device is gone; our own stop() does not.
  for (const track of tracks) track.addEventListener('ended', lost, {once: true});
  if (tracks.some((t) => t.readyState === 'ended')) queueMicrotask(lost);
  return {
    close() {
      if (closed) return;
      closed = true;
      node.onaudioprocess = null;
      for (const track of tracks) track.removeEventListener('ended', lost);
      try {
        source.disconnect();
        node.disconnect();
      } catch {
        // Already disconnected.
      }
      for (const track of stream.getTracks()) track.stop();
      ctx.close().catch(() => {});
    },
  };
}

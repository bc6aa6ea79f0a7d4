// Base64 <-> bytes for the backend's input and output events.
export function base64ToBytes(b64) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(b64);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes) {
  if (bytes.toBase64) return bytes.toBase64();
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const encoder = new TextEncoder();

export const textToBase64 = (text) => bytesToBase64(encoder.encode(text));

// Binary strings (one char per byte, as the terminal reports mouse events) to Base64.
export const binaryToBase64 = (bin) => btoa(bin);

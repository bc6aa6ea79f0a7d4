// Random base-36 text for tab keys and pending connection keys.
export function randomBase36(n) {
  const bytes = crypto.getRandomValues(new Uint8Array(n));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

// "host:port" split at the last colon, with an IPv6 address's brackets removed; an address
// without a port is all host.
export function splitHostPort(addr) {
  const s = String(addr || '').trim();
  if (s.startsWith('[')) {
    const end = s.indexOf(']');
    if (end > 0) {
      const rest = s.slice(end + 1);
      return {host: s.slice(1, end), port: rest.startsWith(':') ? rest.slice(1) : ''};
    }
  }
  const colons = s.split(':').length - 1;
  if (colons !== 1) return {host: s, port: ''};
  const i = s.lastIndexOf(':');
  return {host: s.slice(0, i), port: s.slice(i + 1)};
}

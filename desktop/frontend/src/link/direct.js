// A host's direct UDP port as the banner and the setup dialog use it.
import {findHost, isLocalHost} from '../state.js';

export function directPortOf(hostId) {
  const host = findHost(hostId);
  if (!host || isLocalHost(host)) return 0;
  return host.directPublic === 'direct' || host.directPublic === 'cone' ? Number(host.directPort) || 0 : 0;
}

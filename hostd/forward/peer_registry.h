// The direct peers of this process and the devices they announced: which QUIC connection carries
// each peer address, and behind which peer address each wireless-debugging device sits. Each map
// has its own lock, held only for the map access itself; no two are held at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hostd/direct/direct_server.h"
#include "internal/quic/quic.h"
#include "internal/sys/errors.h"

namespace hv::hostd {

class PeerRegistry {
 public:
  using Conn = std::shared_ptr<quic::Connection>;
  // Told the address of a peer whose connection ended, after its entries are gone.
  using PeerGone = std::function<void(const std::string& peer)>;

  // Set once, before the first connection is registered.
  void onPeerGone(PeerGone fn) { peerGone_ = std::move(fn); }

  // Records `conn` under its remote address, replacing an older entry of that address.
  void registerPeerConn(const Conn& conn);
  // Only when the entry of its address is this very connection (the address may have been taken
  // by a newer one): removes it, forgets the devices behind the address and tells peerGone.
  void unregisterPeerConn(const Conn& conn);
  Conn lookupPeerConn(std::string_view peer) const;

  void registerADBPeer(const std::string& deviceId, const std::string& peer);
  void forgetADBPeerAddr(std::string_view peer);

  // The peer addresses of the announced devices whose connection is still up, in ascending byte
  // order; an address behind two device ids is listed twice.
  std::vector<std::string> ListForwardPeers() const;

  // The direct server's hooks; the registry must outlive the server.
  PeerConnHooks hooks();

 private:
  PeerGone peerGone_;
  mutable std::mutex connMu_;
  std::map<std::string, Conn, std::less<>> peerConns_;
  mutable std::mutex adbMu_;
  std::map<std::string, std::string, std::less<>> adbPeers_;  // device id -> peer address
};

// The peer a forward is meant for, among `peers` (ListForwardPeers): `wanted` when it is listed,
// else the only one when none is wanted. An address listed twice counts as one peer.
sys::TextResult<std::string> resolveForwardPeer(std::vector<std::string> peers,
                                                std::string_view wanted);

}  // namespace hv::hostd

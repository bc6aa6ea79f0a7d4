#include "hostd/forward/peer_registry.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/sys/gotext.h"

namespace hv::hostd {

void PeerRegistry::registerPeerConn(const Conn& conn) {
  std::lock_guard lock(connMu_);
  peerConns_[conn->RemoteAddress()] = conn;
}

void PeerRegistry::unregisterPeerConn(const Conn& conn) {
  const std::string peer = conn->RemoteAddress();
  {
    std::lock_guard lock(connMu_);
    auto it = peerConns_.find(peer);
    if (it == peerConns_.end() || it->second != conn) return;
    peerConns_.erase(it);
  }
  forgetADBPeerAddr(peer);
  if (peerGone_) peerGone_(peer);
}

PeerRegistry::Conn PeerRegistry::lookupPeerConn(std::string_view peer) const {
  std::lock_guard lock(connMu_);
  auto it = peerConns_.find(peer);
  return it == peerConns_.end() ? nullptr : it->second;
}

void PeerRegistry::registerADBPeer(const std::string& deviceId, const std::string& peer) {
  std::lock_guard lock(adbMu_);
  adbPeers_[deviceId] = peer;
}

void PeerRegistry::forgetADBPeerAddr(std::string_view peer) {
  std::lock_guard lock(adbMu_);
  std::erase_if(adbPeers_, [&](const auto& entry) { return entry.second == peer; });
}

std::vector<std::string> PeerRegistry::ListForwardPeers() const {
  std::vector<std::string> announced;
  {
    std::lock_guard lock(adbMu_);
    for (const auto& [device, peer] : adbPeers_) announced.push_back(peer);
  }
  std::vector<std::string> out;
  {
    std::lock_guard lock(connMu_);
    for (auto& peer : announced) {
      if (peerConns_.contains(peer)) out.push_back(std::move(peer));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

PeerConnHooks PeerRegistry::hooks() {
  return {.registerPeerConn = [this](const Conn& c) { registerPeerConn(c); },
          .unregisterPeerConn = [this](const Conn& c) { unregisterPeerConn(c); }};
}

sys::TextResult<std::string> resolveForwardPeer(std::vector<std::string> peers,
                                                std::string_view wanted) {
  if (!wanted.empty()) {
    if (std::find(peers.begin(), peers.end(), wanted) != peers.end()) {
      return {boost::system::in_place_value, std::string(wanted)};
    }
    return sys::TextError{fmt::format("peer {} not connected", sys::GoQuote(wanted))};
  }
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  if (peers.size() == 1) return {boost::system::in_place_value, std::move(peers.front())};
  if (peers.empty()) {
    return sys::TextError{"no connected peers (open a session from the device first)"};
  }
  return sys::TextError{
      fmt::format("{} peers connected; specify one of [{}]", peers.size(), fmt::join(peers, " "))};
}

}  // namespace hv::hostd

#include <gnutls/crypto.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "internal/net/udp.h"
#include "internal/quic/core.h"

namespace hv::quic::detail {

namespace {

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

EndpointCore::EndpointCore(std::shared_ptr<DatagramPort> port, Config config)
    : port_(std::move(port)), config_(std::move(config)), acceptReady_(port_->Executor()) {}

void EndpointCore::Start() {
  asio::co_spawn(port_->Executor(), readLoop(),
                 asio::bind_cancellation_slot(stopSignal_.slot(), asio::detached));
}

asio::awaitable<void> EndpointCore::readLoop() {
  auto self = shared_from_this();
  std::vector<std::uint8_t> buf(65536);
  while (!stopped_) {
    auto ec = co_await port_->WaitReadable();
    if (stopped_) break;
    if (ec) {
      stop(ec == asio::error::operation_aborted ? make_error_code(Errc::port_closed) : ec);
      break;
    }
    for (int i = 0; i < 64 && !stopped_; ++i) {
      udp::endpoint from;
      std::size_t segment = 0;
      auto n = port_->TryReceiveFrom(asio::buffer(buf), from, &segment);
      if (!n) {
        if (n.error() == asio::error::bad_descriptor) stop(make_error_code(Errc::port_closed));
        break;  // nothing waiting, or a transient error
      }
      const std::size_t step = segment ? segment : *n;
      for (std::size_t off = 0; off < *n && !stopped_; off += step) {
        dispatch(buf.data() + off, std::min(step, *n - off), from);
      }
    }
    auto touched = std::move(touched_);
    touched_.clear();
    for (auto& c : touched) c->Flush();
  }
}

void EndpointCore::dispatch(const std::uint8_t* data, std::size_t len, const udp::endpoint& from) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (creds_ && !released_) sendVersionNegotiation(vc, from);
    return;
  }
  if (rv != 0) return;
  std::shared_ptr<ConnCore> conn;
  auto it = cids_.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
  if (it != cids_.end()) {
    conn = it->second->shared_from_this();
  } else {
    if (!creds_ || released_ || !roomFor(from)) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    auto c = ConnCore::NewServer(this, hd, from);
    if (!c) return;
    conn = std::move(*c);
    conns_.push_back(conn);
  }
  conn->OnDatagram(from, data, len);
  if (std::find(touched_.begin(), touched_.end(), conn) == touched_.end()) {
    touched_.push_back(std::move(conn));
  }
}

bool EndpointCore::roomFor(const udp::endpoint& from) const {
  if (config_.maxConnections && conns_.size() >= config_.maxConnections) return false;
  if (!config_.maxConnectionsPerSource) return true;
  const auto ip = net::Unmap(from.address());
  const auto same = std::count_if(conns_.begin(), conns_.end(), [&](const auto& c) {
    return net::Unmap(c->Remote().address()) == ip;
  });
  return static_cast<std::size_t>(same) < config_.maxConnectionsPerSource;
}

void EndpointCore::sendVersionNegotiation(const ngtcp2_version_cid& vc, const udp::endpoint& to) {
  std::array<std::uint8_t, 512> buf;
  const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused = 0;
  gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
  auto n = ngtcp2_pkt_write_version_negotiation(buf.data(), buf.size(), unused, vc.scid, vc.scidlen,
                                                vc.dcid, vc.dcidlen, versions, 1);
  if (n > 0) port_->TrySendTo(asio::buffer(buf.data(), static_cast<std::size_t>(n)), to, 0);
}

bool EndpointCore::Send(const std::uint8_t* data, std::size_t len, const udp::endpoint& to,
                        ConnCore* from, std::size_t segment) {
  auto ec = port_->TrySendTo(asio::buffer(data, len), to, segment);
  if (!ec || !wouldBlock(ec)) return true;  // other errors lose the datagram; QUIC recovers
  if (!from) return true;
  blocked_.push_back(from->weak_from_this());
  if (!writableWaiting_) {
    writableWaiting_ = true;
    asio::co_spawn(port_->Executor(), writableLoop(), asio::detached);
  }
  return false;
}

asio::awaitable<void> EndpointCore::writableLoop() {
  auto self = shared_from_this();
  co_await port_->WaitWritable();
  writableWaiting_ = false;
  auto list = std::move(blocked_);
  blocked_.clear();
  for (auto& w : list) {
    if (auto c = w.lock()) c->OnWritable();
  }
}

void EndpointCore::AddCid(const std::string& cid, ConnCore* conn) {
  cids_[cid] = conn;
}

void EndpointCore::RemoveCid(const std::string& cid) {
  cids_.erase(cid);
}

void EndpointCore::Accepted(std::shared_ptr<ConnCore> conn) {
  if (released_) {
    // Called from inside ngtcp2: close once it has returned.
    asio::post(port_->Executor(), [conn] { conn->Close(0, ""); });
    return;
  }
  accepted_.push_back(std::move(conn));
  acceptReady_.Wake();
}

void EndpointCore::Remove(ConnCore* conn) {
  std::erase_if(conns_, [conn](const auto& c) { return c.get() == conn; });
  stopIfIdle();
}

void EndpointCore::stopIfIdle() {
  if (released_ && conns_.empty()) stop(make_error_code(Errc::closed));
}

void EndpointCore::stop(error_code why) {
  if (stopped_) return;
  stopped_ = why;
  stopSignal_.emit(asio::cancellation_type::terminal);
  auto conns = std::move(conns_);
  conns_.clear();
  for (auto& c : conns) c->OnPortClosed(why);
  cids_.clear();
  accepted_.clear();
  acceptReady_.Wake();
}

void EndpointCore::Close() {
  auto conns = conns_;
  for (auto& c : conns) c->Close(0, "");
  stop(make_error_code(Errc::closed));
}

void EndpointCore::Release() {
  released_ = true;
  auto queued = std::move(accepted_);
  accepted_.clear();
  for (auto& c : queued) c->Close(0, "");
  stopIfIdle();
}

asio::awaitable<Result<std::shared_ptr<ConnCore>>> EndpointCore::Accept() {
  auto self = shared_from_this();
  for (;;) {
    while (!accepted_.empty()) {
      auto c = std::move(accepted_.front());
      accepted_.pop_front();
      if (!c->Error()) co_return c;
    }
    if (stopped_) co_return stopped_;
    if (!creds_) co_return make_error_code(asio::error::invalid_argument);
    const bool woken = co_await acceptReady_.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
}

asio::awaitable<Result<std::shared_ptr<ConnCore>>> EndpointCore::Dial(const udp::endpoint& peer) {
  auto self = shared_from_this();
  if (stopped_) co_return stopped_;
  auto c = ConnCore::NewClient(this, peer);
  if (!c) co_return c.error();
  auto conn = std::move(*c);
  conns_.push_back(conn);
  conn->Flush();
  auto ec = co_await conn->WaitHandshake();
  if (ec) {
    conn->Close(0, "");
    co_return ec;
  }
  co_return conn;
}

}  // namespace hv::quic::detail

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/net/udp.h"
#include "internal/quic/core.h"
#include "internal/quic/packet_batch.h"

namespace hv::quic::detail {

ngtcp2_tstamp Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ngtcp2_duration Nanos(Duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

udp::endpoint ToEndpoint(const ngtcp2_addr& addr) {
  udp::endpoint ep;
  if (addr.addrlen <= ep.capacity()) {
    std::memcpy(ep.data(), addr.addr, addr.addrlen);
    ep.resize(addr.addrlen);
  }
  return ep;
}

namespace {

void random(void* dest, std::size_t len) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

std::string closeText(const ngtcp2_connection_close_error& cc) {
  std::string text;
  switch (cc.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      text = fmt::format("application error {:#x} (remote)", cc.error_code);
      break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
      if ((cc.error_code & ~0xffull) == NGTCP2_CRYPTO_ERROR) {
        text = fmt::format("CRYPTO_ERROR {:#x} (remote): TLS alert {}", cc.error_code,
                           cc.error_code & 0xff);
      } else {
        text = fmt::format("transport error {:#x} (remote)", cc.error_code);
      }
      break;
    default:
      text = "closed (remote)";
  }
  if (cc.reasonlen > 0) {
    text += ": ";
    text.append(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
  }
  return text;
}

}  // namespace

struct ConnCore::Callbacks {
  static ConnCore& self(void* ud) { return *static_cast<ConnCore*>(ud); }

  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    random(dest, len);
  }

  static int newCid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                    void* ud) {
    random(cid->data, cidlen);
    cid->datalen = cidlen;
    random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    self(ud).addCid(*cid);
    return 0;
  }

  static int removeCid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    self(ud).removeCid(*cid);
    return 0;
  }

  static int handshakeCompleted(ngtcp2_conn*, void* ud) {
    auto& c = self(ud);
    c.state_ = State::open;
    if (c.server_) c.ep_->Accepted(c.shared_from_this());
    c.events_.Wake();
    return 0;
  }

  static int streamOpen(ngtcp2_conn*, std::int64_t id, void* ud) {
    auto& c = self(ud);
    if (ngtcp2_is_bidi_stream(id)) {
      c.incoming_.push_back(c.newStream(id));
      c.events_.Wake();
    }
    return 0;
  }

  static int recvStreamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                            const std::uint8_t* data, std::size_t len, void* ud, void*) {
    auto* st = self(ud).find(id);
    if (!st || st->closedByApp) {
      // Nobody reads this stream any more: its credit goes back at once.
      ngtcp2_conn_extend_max_stream_offset(conn, id, len);
      ngtcp2_conn_extend_max_offset(conn, len);
      return 0;
    }
    if (len > 0) {
      constexpr std::size_t kPiece = 64 * 1024;
      if (st->recv.empty() || st->recv.back().capacity() - st->recv.back().size() < len) {
        st->recv.emplace_back().reserve(std::max(kPiece, len));
      }
      st->recv.back().insert(st->recv.back().end(), data, data + len);
      st->recvBytes += len;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) st->finReceived = true;
    st->readable.Wake();
    return 0;
  }

  static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud,
                   void*) {
    if (auto* st = self(ud).find(id)) st->MarkAcked(offset + len);
    return 0;
  }

  static int streamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* ud,
                         void*) {
    auto& c = self(ud);
    if (auto it = c.streams_.find(id); it != c.streams_.end()) {
      auto& st = *it->second;
      st.gone = true;
      if (!st.finSent && !st.writeError) st.writeError = Errc::stream_stopped;
      if (!st.finReceived && !st.readError) st.readError = Errc::stream_reset;
      st.readable.Wake();
      st.writable.Wake();
      c.streams_.erase(it);
    }
    if (ngtcp2_is_bidi_stream(id) && !ngtcp2_conn_is_local_stream(conn, id)) {
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    }
    return 0;
  }

  static int streamReset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t, void* ud,
                         void*) {
    auto* st = self(ud).find(id);
    if (!st) return 0;
    if (st->recvBytes > 0) ngtcp2_conn_extend_max_offset(conn, st->recvBytes);
    st->recv.clear();
    st->recvHead = 0;
    st->recvBytes = 0;
    st->readError = Errc::stream_reset;
    st->readable.Wake();
    return 0;
  }

  static int extendMaxStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
    auto& c = self(ud);
    if (auto* st = c.find(id)) c.queueStream(*st);
    return 0;
  }

  static int extendMaxLocalStreams(ngtcp2_conn*, std::uint64_t, void* ud) {
    self(ud).events_.Wake();
    return 0;
  }

  static ngtcp2_callbacks table(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = newCid;
    cb.remove_connection_id = removeCid;
    cb.handshake_completed = handshakeCompleted;
    cb.stream_open = streamOpen;
    cb.recv_stream_data = recvStreamData;
    cb.acked_stream_data_offset = acked;
    cb.stream_close = streamClose;
    cb.stream_reset = streamReset;
    cb.extend_max_stream_data = extendMaxStreamData;
    cb.extend_max_local_streams_bidi = extendMaxLocalStreams;
    return cb;
  }
};

ConnCore::ConnCore(EndpointCore* ep, bool server)
    : ep_(ep), server_(server), events_(ep_->Port().Executor()), timer_(ep_->Port().Executor()) {
  ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) {
    return static_cast<ConnCore*>(r->user_data)->conn_;
  };
  ref_.user_data = this;
}

ConnCore::~ConnCore() {
  if (conn_) ngtcp2_conn_del(conn_);
  DeleteSession(tls_);
}

Result<std::shared_ptr<ConnCore>> ConnCore::NewClient(EndpointCore* ep, const udp::endpoint& peer) {
  auto c = std::make_shared<ConnCore>(ep, false);
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = 18;
  random(dcid.data, dcid.datalen);
  scid.datalen = kCidLen;
  random(scid.data, scid.datalen);
  auto r = c->init(dcid, scid, peer, NGTCP2_PROTO_VER_V1, nullptr);
  if (!r) return r.error();
  return c;
}

Result<std::shared_ptr<ConnCore>> ConnCore::NewServer(EndpointCore* ep, const ngtcp2_pkt_hd& hd,
                                                      const udp::endpoint& from) {
  auto c = std::make_shared<ConnCore>(ep, true);
  ngtcp2_cid scid{};
  scid.datalen = kCidLen;
  random(scid.data, scid.datalen);
  auto r = c->init(hd.scid, scid, from, hd.version, &hd.dcid);
  if (!r) return r.error();
  return c;
}

Result<void> ConnCore::init(const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                            const udp::endpoint& remote, std::uint32_t version,
                            const ngtcp2_cid* originalDcid) {
  const auto& cfg = ep_->Cfg();
  auto local = ep_->Port().LocalEndpoint();
  auto rem = net::ForLocal(local, remote);
  ngtcp2_path_storage_init(&path_, local.data(), local.size(), rem.data(), rem.size(), nullptr);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = Now();
  settings.max_tx_udp_payload_size = cfg.maxPacketSize;
  settings.handshake_timeout = Nanos(cfg.handshakeTimeout);
  settings.max_window = cfg.maxConnWindow;
  settings.max_stream_window = cfg.maxStreamWindow;
  settings.ack_thresh = 10;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = cfg.streamWindow;
  params.initial_max_stream_data_bidi_remote = cfg.streamWindow;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = cfg.connWindow;
  params.initial_max_streams_bidi = cfg.maxStreams;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = Nanos(cfg.idleTimeout);
  params.max_udp_payload_size = cfg.maxReceivePacket;
  if (originalDcid) params.original_dcid = *originalDcid;

  auto tls = server_ ? NewServerSession(*ep_->Credentials(), cfg.alpn, &ref_)
                     : NewClientSession(cfg.alpn, &ref_);
  if (!tls) return tls.error();
  tls_ = *tls;

  auto cb = Callbacks::table(server_);
  int rv = server_ ? ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path_.path, version, &cb,
                                            &settings, &params, nullptr, this)
                   : ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_.path, version, &cb,
                                            &settings, &params, nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    return make_error_code(Errc::transport_error);
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (cfg.keepAlive > Duration::zero()) {
    ngtcp2_conn_set_keep_alive_timeout(conn_, Nanos(cfg.keepAlive));
  }
  addCid(scid);
  if (originalDcid) addCid(*originalDcid);
  return {};
}

void ConnCore::addCid(const ngtcp2_cid& cid) {
  std::string key(reinterpret_cast<const char*>(cid.data), cid.datalen);
  ep_->AddCid(key, this);
  cids_.push_back(std::move(key));
}

void ConnCore::removeCid(const ngtcp2_cid& cid) {
  std::string key(reinterpret_cast<const char*>(cid.data), cid.datalen);
  ep_->RemoveCid(key);
  std::erase(cids_, key);
}

const Config& ConnCore::Cfg() const {
  return ep_->Cfg();
}

std::shared_ptr<EndpointCore> ConnCore::EndpointRef() const {
  return ep_->shared_from_this();
}

asio::any_io_executor ConnCore::Executor() const {
  return ep_->Port().Executor();
}

udp::endpoint ConnCore::Remote() const {
  return net::Unmap(ToEndpoint(conn_ ? ngtcp2_conn_get_path(conn_)->remote : path_.path.remote));
}

udp::endpoint ConnCore::Local() const {
  return net::Unmap(ep_->Port().LocalEndpoint());
}

void ConnCore::OnDatagram(const udp::endpoint& from, const std::uint8_t* data, std::size_t len) {
  switch (state_) {
    case State::ended:
    case State::draining:
      return;
    case State::closing:
      // Repeat the close to a peer that did not hear it, less and less often.
      ++closingReceived_;
      if (closingReceived_ & (closingReceived_ - 1)) return;
      ep_->Send(closePacket_.data(), closePacket_.size(), closeTo_, nullptr);
      return;
    default:
      break;
  }
  auto local = ep_->Port().LocalEndpoint();
  auto remote = from;
  ngtcp2_path path{{local.data(), static_cast<ngtcp2_socklen>(local.size())},
                   {remote.data(), static_cast<ngtcp2_socklen>(remote.size())},
                   nullptr};
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, Now());
  if (rv != 0) handleError(rv);
}

// The stream whose turn it is to send: the front of the send queue, skipping streams that have
// nothing to send any more.
std::shared_ptr<StreamState> ConnCore::nextSendStream() {
  while (!sendQueue_.empty()) {
    if (sendQueue_.front()->WantsSend()) return sendQueue_.front();
    sendQueue_.front()->queued = false;
    sendQueue_.pop_front();
  }
  return nullptr;
}

// Hands the stream at the front its next turn: to the back while it has more to send.
void ConnCore::rotate(const std::shared_ptr<StreamState>& st) {
  if (sendQueue_.empty() || sendQueue_.front() != st) return;
  sendQueue_.pop_front();
  if (st->WantsSend()) {
    sendQueue_.push_back(st);
  } else {
    st->queued = false;
  }
}

ConnCore::StreamOffer ConnCore::offerOf(StreamState& st) {
  StreamOffer o;
  o.sid = st.id;
  o.nvec = st.UnsentVecs(o.vecs.data(), o.vecs.size());
  for (std::size_t i = 0; i < o.nvec; ++i) o.offered += o.vecs[i].len;
  o.fin = st.finQueued && !st.finSent && o.offered == st.Unsent();
  if (o.fin) o.flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  return o;
}

void ConnCore::applyWritten(StreamState& st, const StreamOffer& o, ngtcp2_ssize written) {
  if (written < 0) return;
  st.MarkSent(static_cast<std::size_t>(written));
  if (o.fin && static_cast<std::size_t>(written) == o.offered) st.finSent = true;
  if (st.Unsent() <= Cfg().streamSendBuffer / 2) st.writable.Wake();
}

bool ConnCore::onWriteRefused(ngtcp2_ssize rv, const std::shared_ptr<StreamState>& st,
                              const StreamOffer& o, ngtcp2_ssize written, bool& connBlocked) {
  switch (rv) {
    case NGTCP2_ERR_WRITE_MORE:
      applyWritten(*st, o, written);
      rotate(st);
      return true;
    case NGTCP2_ERR_STREAM_DATA_BLOCKED:
      if (ngtcp2_conn_get_max_data_left(conn_) == 0) connBlocked = true;
      if (ngtcp2_conn_get_max_stream_data_left(conn_, o.sid) == 0) {
        st->queued = false;
        sendQueue_.pop_front();
      }
      return true;
    case NGTCP2_ERR_STREAM_SHUT_WR:
    case NGTCP2_ERR_STREAM_NOT_FOUND:
      st->writeError = Errc::stream_stopped;
      st->writable.Wake();
      st->queued = false;
      sendQueue_.pop_front();
      return true;
    default:
      handleError(static_cast<int>(rv));
      return false;
  }
}

void ConnCore::Flush() {
  if (state_ != State::handshaking && state_ != State::open) return;
  if (sendBlocked_) return;
  auto self = shared_from_this();
  const auto maxPacket = Cfg().maxPacketSize;
  PacketBatch batch([this](const std::uint8_t* data, std::size_t len, const udp::endpoint& to,
                           std::size_t segment) { return sendPackets(data, len, to, segment); });
  const auto ts = Now();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const std::size_t maxPackets =
      std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / maxPacket, 1, 64);
  bool connBlocked = ngtcp2_conn_get_max_data_left(conn_) == 0;

  for (std::size_t packets = 0; packets < maxPackets;) {
    std::uint8_t* dest = batch.Next(maxPacket);
    if (!dest) break;
    auto st = connBlocked ? nullptr : nextSendStream();
    const StreamOffer offer = st ? offerOf(*st) : StreamOffer{};
    ngtcp2_ssize written = -1;
    auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, dest, maxPacket, &written, offer.flags,
                                       offer.sid, offer.vecs.data(), offer.nvec, ts);
    if (n < 0) {
      if (!onWriteRefused(n, st, offer, written, connBlocked)) return;
      continue;
    }
    if (st) {
      applyWritten(*st, offer, written);
      if (written >= 0) rotate(st);
    }
    if (n == 0) break;
    if (!batch.Commit(static_cast<std::size_t>(n), ToEndpoint(ps.path.remote))) break;
    ++packets;
  }
  batch.Send();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  updateTimer();
}

bool ConnCore::sendPackets(const std::uint8_t* data, std::size_t len, const udp::endpoint& to,
                           std::size_t segment) {
  if (ep_->Send(data, len, to, this, segment)) return true;
  sendBlocked_ = true;
  blockedPackets_.assign(data, data + len);
  blockedTo_ = to;
  blockedSegment_ = segment;
  return false;
}

void ConnCore::OnWritable() {
  if (!sendBlocked_ || state_ == State::ended) return;
  if (!ep_->Send(blockedPackets_.data(), blockedPackets_.size(), blockedTo_, this,
                 blockedSegment_)) {
    return;
  }
  sendBlocked_ = false;
  Flush();
}

void ConnCore::scheduleFlush() {
  if (flushPosted_) return;
  flushPosted_ = true;
  asio::post(timer_.get_executor(), [w = weak_from_this()] {
    if (auto self = w.lock()) {
      self->flushPosted_ = false;
      self->Flush();
    }
  });
}

void ConnCore::updateTimer() {
  if (state_ != State::handshaking && state_ != State::open) return;
  auto expiry = ngtcp2_conn_get_expiry(conn_);
  // An armed wait that fires no later than needed stays: re-arming costs a system call, an early
  // wake-up only a look at the expiry.
  if (expiry >= timerAt_) return;
  timerAt_ = expiry;
  auto now = Now();
  timer_.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
  timer_.async_wait([w = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = w.lock()) self->onTimer();
  });
}

void ConnCore::holdFor(ngtcp2_duration d) {
  timerAt_ = 0;  // no expiry of ngtcp2 replaces this wait
  timer_.expires_after(std::chrono::nanoseconds(d));
  timer_.async_wait([w = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = w.lock()) self->onTimer();
  });
}

void ConnCore::onTimer() {
  auto self = shared_from_this();
  timerAt_ = UINT64_MAX;
  switch (state_) {
    case State::closing:
    case State::draining:
      remove();
      return;
    case State::ended:
      return;
    default:
      break;
  }
  int rv = ngtcp2_conn_handle_expiry(conn_, Now());
  if (rv != 0) {
    handleError(rv);
    return;
  }
  Flush();
}

void ConnCore::handleError(int liberr) {
  auto self = shared_from_this();
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  switch (liberr) {
    case NGTCP2_ERR_DRAINING:
      enterDraining();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      finish(Errc::idle_timeout, "no recent network activity");
      remove();
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      finish(Errc::handshake_timeout, "handshake did not complete in time");
      remove();
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      finish(Errc::transport_error, ngtcp2_strerror(liberr));
      remove();
      return;
    case NGTCP2_ERR_CRYPTO: {
      auto alert = ngtcp2_conn_get_tls_alert(conn_);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert, nullptr, 0);
      closeWith(cc, Errc::handshake_failed, fmt::format("TLS alert {} (local)", alert));
      return;
    }
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
      closeWith(cc, state_ == State::handshaking ? Errc::handshake_failed : Errc::transport_error,
                ngtcp2_strerror(liberr));
  }
}

void ConnCore::closeWith(const ngtcp2_connection_close_error& cc, error_code ec, std::string text) {
  if (state_ != State::handshaking && state_ != State::open) return;
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE * 2> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n =
      ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(), &cc, Now());
  finish(ec, std::move(text));
  if (n <= 0) {
    remove();
    return;
  }
  state_ = State::closing;
  closePacket_.assign(buf.data(), buf.data() + n);
  closeTo_ = ToEndpoint(ps.path.remote);
  ep_->Send(closePacket_.data(), closePacket_.size(), closeTo_, nullptr);
  holdFor(3 * ngtcp2_conn_get_pto(conn_));
}

void ConnCore::enterDraining() {
  ngtcp2_connection_close_error cc;
  ngtcp2_conn_get_connection_close_error(conn_, &cc);
  const bool handshaking = state_ == State::handshaking;
  state_ = State::draining;
  finish(handshaking ? Errc::handshake_failed : Errc::peer_closed, closeText(cc));
  holdFor(3 * ngtcp2_conn_get_pto(conn_));
}

void ConnCore::Close(std::uint64_t code, std::string_view reason) {
  if (state_ != State::handshaking && state_ != State::open) return;
  auto self = shared_from_this();
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  closeWith(cc, Errc::closed, fmt::format("application error {:#x} (local)", code));
}

void ConnCore::finish(error_code ec, std::string text) {
  if (error_) return;
  error_ = ec;
  errorText_ = std::move(text);
  for (auto& [id, st] : streams_) {
    if (!st->readError) st->readError = ec;
    if (!st->writeError) st->writeError = ec;
    st->readable.Wake();
    st->writable.Wake();
  }
  sendQueue_.clear();
  events_.Wake();
}

void ConnCore::remove() {
  if (state_ == State::ended) return;
  state_ = State::ended;
  timer_.cancel();
  for (auto& cid : cids_) ep_->RemoveCid(cid);
  cids_.clear();
  ep_->Remove(this);
}

void ConnCore::OnPortClosed(error_code why) {
  finish(why, "");
  state_ = State::ended;
  timer_.cancel();
  cids_.clear();
}

std::shared_ptr<StreamState> ConnCore::newStream(std::int64_t id) {
  auto st = std::make_shared<StreamState>(this, id, Executor());
  streams_[id] = st;
  return st;
}

StreamState* ConnCore::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

void ConnCore::queueStream(StreamState& st) {
  if (st.queued || !st.WantsSend()) return;
  auto it = streams_.find(st.id);
  if (it == streams_.end()) return;
  st.queued = true;
  sendQueue_.push_back(it->second);
}

asio::awaitable<error_code> ConnCore::WaitHandshake() {
  auto self = shared_from_this();
  for (;;) {
    if (error_) co_return error_;
    if (state_ == State::open) co_return error_code();
    const bool woken = co_await events_.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
}

asio::awaitable<Result<std::shared_ptr<StreamState>>> ConnCore::OpenStream() {
  auto self = shared_from_this();
  for (;;) {
    if (error_) co_return error_;
    if (state_ == State::open) {
      std::int64_t id = -1;
      int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
      if (rv == 0) co_return newStream(id);
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return make_error_code(Errc::transport_error);
    }
    const bool woken = co_await events_.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
}

asio::awaitable<Result<std::shared_ptr<StreamState>>> ConnCore::AcceptStream() {
  auto self = shared_from_this();
  for (;;) {
    if (error_) co_return error_;
    if (!incoming_.empty()) {
      auto st = std::move(incoming_.front());
      incoming_.pop_front();
      co_return st;
    }
    const bool woken = co_await events_.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
}

asio::awaitable<error_code> ConnCore::Done() {
  auto self = shared_from_this();
  while (!error_) {
    const bool woken = co_await events_.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
  co_return error_;
}

void ConnCore::StreamWritten(StreamState& st) {
  if (state_ != State::open) return;
  queueStream(st);
  scheduleFlush();
}

void ConnCore::StreamConsumed(StreamState& st, std::size_t n) {
  if (state_ != State::open || n == 0) return;
  if (!st.gone) ngtcp2_conn_extend_max_stream_offset(conn_, st.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  scheduleFlush();
}

void ConnCore::StreamClosed(StreamState& st) {
  if (st.closedByApp) return;
  st.closedByApp = true;
  st.readable.Wake();
  st.writable.Wake();
  if (state_ != State::open) return;
  if (!st.gone && !st.finReceived && !st.readError) {
    ngtcp2_conn_shutdown_stream_read(conn_, st.id, 0);
  }
  if (st.recvBytes > 0) ngtcp2_conn_extend_max_offset(conn_, st.recvBytes);
  st.recv.clear();
  st.recvHead = 0;
  st.recvBytes = 0;
  if (!st.finQueued) {
    st.finQueued = true;
    queueStream(st);
  }
  scheduleFlush();
}

void ConnCore::StreamReset(StreamState& st, std::uint64_t code) {
  if (st.closedByApp) return;
  st.closedByApp = true;
  if (!st.writeError) st.writeError = Errc::closed;
  if (!st.readError) st.readError = Errc::closed;
  st.readable.Wake();
  st.writable.Wake();
  if (state_ != State::open) return;
  if (st.recvBytes > 0) ngtcp2_conn_extend_max_offset(conn_, st.recvBytes);
  st.recv.clear();
  st.recvHead = 0;
  st.recvBytes = 0;
  if (!st.gone) ngtcp2_conn_shutdown_stream(conn_, st.id, code);
  scheduleFlush();
}

}  // namespace hv::quic::detail

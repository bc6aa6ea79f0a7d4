// Internals of the QUIC transport: the endpoint that demultiplexes datagrams by connection ID,
// the ngtcp2 connection driver, and the per-stream buffers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/sync.h"
#include "internal/quic/quic.h"
#include "internal/quic/tls.h"

namespace hv::quic::detail {

// Length of every connection ID this side issues; short-header packets are matched by it.
inline constexpr std::size_t kCidLen = 16;

// ngtcp2's clock: nanoseconds of the steady clock.
ngtcp2_tstamp Now();
ngtcp2_duration Nanos(Duration d);
udp::endpoint ToEndpoint(const ngtcp2_addr& addr);

// Fixed-size pieces of a stream's send data. They never move: ngtcp2 keeps pointers into sent
// data until the peer acknowledges it.
struct Chunk {
  static constexpr std::size_t kCapacity = 64 * 1024;
  std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[kCapacity]};
  std::size_t size = 0;
  std::uint64_t offset = 0;  // stream offset of data[0]
};

struct StreamState {
  StreamState(ConnCore* conn, std::int64_t id, asio::any_io_executor ex)
      : conn(conn), id(id), readable(ex), writable(ex) {}

  ConnCore* conn;  // the connection outlives every user of its streams
  std::int64_t id;

  // Received, not yet read by the application.
  std::deque<std::vector<std::uint8_t>> recv;
  std::size_t recvHead = 0;  // read position in recv.front()
  std::size_t recvBytes = 0;
  bool finReceived = false;
  error_code readError;
  co::Waker readable;

  // Written by the application: [ackedOffset, sentOffset) is in flight, [sentOffset,
  // writtenOffset) waits for credit.
  std::deque<Chunk> send;
  std::size_t sendIndex = 0;  // the chunk holding sentOffset
  std::uint64_t ackedOffset = 0, sentOffset = 0, writtenOffset = 0;
  bool finQueued = false, finSent = false;
  error_code writeError;
  bool queued = false;  // in the connection's send queue
  co::Waker writable;

  bool closedByApp = false;
  bool gone = false;  // ngtcp2 has closed the stream

  std::uint64_t Unsent() const { return writtenOffset - sentOffset; }
  bool WantsSend() const {
    return !gone && !writeError && (Unsent() > 0 || (finQueued && !finSent));
  }
  void Append(const std::uint8_t* p, std::size_t n);
  // Unsent data as ngtcp2 vectors, at most `max`; returns how many were filled.
  std::size_t UnsentVecs(ngtcp2_vec* vecs, std::size_t max) const;
  void MarkSent(std::size_t n);
  void MarkAcked(std::uint64_t upTo);
  std::size_t TakeReceived(std::uint8_t* out, std::size_t max);
};

class EndpointCore;

class ConnCore : public std::enable_shared_from_this<ConnCore> {
 public:
  // The endpoint owns its connections and outlives them; handles keep both alive.
  static Result<std::shared_ptr<ConnCore>> NewClient(EndpointCore* ep, const udp::endpoint& peer);
  static Result<std::shared_ptr<ConnCore>> NewServer(EndpointCore* ep, const ngtcp2_pkt_hd& hd,
                                                     const udp::endpoint& from);
  ConnCore(EndpointCore* ep, bool server);
  ~ConnCore();

  // From the endpoint. OnDatagram does not send; the endpoint flushes after a batch.
  void OnDatagram(const udp::endpoint& from, const std::uint8_t* data, std::size_t len);
  void Flush();
  void OnPortClosed(error_code why);
  void OnWritable();

  // From Connection and Stream.
  asio::awaitable<error_code> WaitHandshake();
  asio::awaitable<Result<std::shared_ptr<StreamState>>> OpenStream();
  asio::awaitable<Result<std::shared_ptr<StreamState>>> AcceptStream();
  void Close(std::uint64_t code, std::string_view reason);
  asio::awaitable<error_code> Done();
  error_code Error() const { return error_; }
  const std::string& ErrorText() const { return errorText_; }
  udp::endpoint Remote() const;
  udp::endpoint Local() const;
  asio::any_io_executor Executor() const;
  const Config& Cfg() const;
  std::shared_ptr<EndpointCore> EndpointRef() const;

  void StreamWritten(StreamState& st);
  void StreamConsumed(StreamState& st, std::size_t n);
  void StreamClosed(StreamState& st);
  void StreamReset(StreamState& st, std::uint64_t code);

 private:
  enum class State { handshaking, open, closing, draining, ended };
  struct Callbacks;

  Result<void> init(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const udp::endpoint& remote,
                    std::uint32_t version, const ngtcp2_cid* originalDcid);
  void addCid(const ngtcp2_cid& cid);
  void removeCid(const ngtcp2_cid& cid);
  // One stream's data offered to the next packet.
  struct StreamOffer {
    std::array<ngtcp2_vec, 16> vecs;
    std::size_t nvec = 0, offered = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t sid = -1;
    bool fin = false;
  };
  std::shared_ptr<StreamState> nextSendStream();
  void rotate(const std::shared_ptr<StreamState>& st);
  StreamOffer offerOf(StreamState& st);
  void applyWritten(StreamState& st, const StreamOffer& o, ngtcp2_ssize written);
  // A write that ngtcp2 refused for a stream; false when the connection failed.
  bool onWriteRefused(ngtcp2_ssize rv, const std::shared_ptr<StreamState>& st, const StreamOffer& o,
                      ngtcp2_ssize written, bool& connBlocked);
  bool sendPackets(const std::uint8_t* data, std::size_t len, const udp::endpoint& to,
                   std::size_t segment);
  void onTimer();
  void updateTimer();
  void scheduleFlush();
  void handleError(int liberr);
  void closeWith(const ngtcp2_connection_close_error& ccerr, error_code ec, std::string text);
  void enterDraining();
  // Makes the connection's end visible: streams and waiters fail with `ec`.
  void finish(error_code ec, std::string text);
  // Leaves the endpoint; the connection gets no more packets.
  void remove();
  void holdFor(ngtcp2_duration d);
  void queueStream(StreamState& st);
  std::shared_ptr<StreamState> newStream(std::int64_t id);
  StreamState* find(std::int64_t id);

  EndpointCore* ep_;
  bool server_;
  State state_ = State::handshaking;
  ngtcp2_conn* conn_ = nullptr;
  detail::Session tls_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_path_storage path_{};  // the path the connection was made on

  std::vector<std::string> cids_;  // registered with the endpoint
  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> incoming_;  // opened by the peer, not yet accepted
  std::deque<std::shared_ptr<StreamState>> sendQueue_;
  co::Waker events_;  // handshake done, streams to accept or open, the end

  asio::steady_timer timer_;
  ngtcp2_tstamp timerAt_ = UINT64_MAX;  // when the armed wait fires; UINT64_MAX: none armed
  bool flushPosted_ = false;
  bool sendBlocked_ = false;
  std::vector<std::uint8_t> blockedPackets_;  // the run the port could not take
  udp::endpoint blockedTo_;
  std::size_t blockedSegment_ = 0;

  std::vector<std::uint8_t> closePacket_;  // repeated to a peer that keeps sending while closing
  std::uint32_t closingReceived_ = 0;
  udp::endpoint closeTo_;

  error_code error_;
  std::string errorText_;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(std::shared_ptr<DatagramPort> port, Config config);
  void Start();

  void Listen(std::shared_ptr<ServerCredentials> creds) { creds_ = std::move(creds); }
  asio::awaitable<Result<std::shared_ptr<ConnCore>>> Accept();
  asio::awaitable<Result<std::shared_ptr<ConnCore>>> Dial(const udp::endpoint& peer);
  void Close();
  // The Endpoint handle is gone: accept nothing more; stop once no connection is left.
  void Release();

  const Config& Cfg() const { return config_; }
  DatagramPort& Port() { return *port_; }
  const ServerCredentials* Credentials() const { return creds_.get(); }
  std::size_t ConnectionCount() const { return conns_.size(); }

  // For connections.
  void AddCid(const std::string& cid, ConnCore* conn);
  void RemoveCid(const std::string& cid);
  void Accepted(std::shared_ptr<ConnCore> conn);
  void Remove(ConnCore* conn);
  // Sends one datagram, or a run of `segment`-sized ones; false when the port is full (the
  // connection then waits for OnWritable).
  bool Send(const std::uint8_t* data, std::size_t len, const udp::endpoint& to, ConnCore* from,
            std::size_t segment = 0);

 private:
  asio::awaitable<void> readLoop();
  asio::awaitable<void> writableLoop();
  void dispatch(const std::uint8_t* data, std::size_t len, const udp::endpoint& from);
  void sendVersionNegotiation(const ngtcp2_version_cid& vc, const udp::endpoint& to);
  // Whether a new connection from `from` stays within the configured bounds.
  bool roomFor(const udp::endpoint& from) const;
  void stopIfIdle();
  void stop(error_code why);

  std::shared_ptr<DatagramPort> port_;
  Config config_;
  std::shared_ptr<ServerCredentials> creds_;
  std::unordered_map<std::string, ConnCore*> cids_;
  std::vector<std::shared_ptr<ConnCore>> conns_;
  std::vector<std::shared_ptr<ConnCore>> touched_;  // to flush after the current batch
  std::deque<std::shared_ptr<ConnCore>> accepted_;
  std::vector<std::weak_ptr<ConnCore>> blocked_;  // waiting for the port to take datagrams
  bool writableWaiting_ = false;
  co::Waker acceptReady_;
  asio::cancellation_signal stopSignal_;
  bool released_ = false;
  error_code stopped_;  // set once the endpoint stops reading
};

}  // namespace hv::quic::detail

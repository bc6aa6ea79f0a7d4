#include "internal/p2p/shared_endpoint.h"

#include <algorithm>
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/co/sync.h"
#include "internal/net/asio_stream.h"
#include "internal/net/udp.h"
#include "internal/p2p/demux_port.h"
#include "internal/p2p/punch.h"
#include "internal/stun/stun.h"
#include "internal/sys/file.h"

namespace hv::p2p {

using Clock = std::chrono::steady_clock;

std::string_view Word(Publicness p) {
  switch (p) {
    case Publicness::nated:
      return "nated";
    case Publicness::cone:
      return "cone";
    case Publicness::direct:
      return "direct";
    default:
      return "unknown";
  }
}

quic::Config DirectPortQuicConfig() {
  quic::Config c = QuicConfig();
  c.maxConnections = kMaxDirectConnections;
  c.maxConnectionsPerSource = kMaxDirectConnectionsPerSource;
  return c;
}

DatagramKind Classify(std::string_view d) {
  if (IsProbe(d)) return DatagramKind::probe;
  if (IsAck(d)) return DatagramKind::ack;
  if (d.starts_with(stun::kQuery)) return DatagramKind::reflexiveAnswer;
  return DatagramKind::quic;
}

std::string ReflexiveAnswerText(std::string_view d) {
  return d.size() > stun::kAnswerPrefix.size() ? std::string(d.substr(stun::kAnswerPrefix.size()))
                                               : std::string();
}

struct SharedEndpoint::State {
  State(asio::any_io_executor ex, std::shared_ptr<quic::UdpPort> socket, SharedEndpointOptions o)
      : ex(ex),
        options(std::move(o)),
        real(std::move(socket)),
        demux(std::make_shared<DemuxPort>(real)),
        answered(ex),
        closing(ex) {}

  void sort(const std::uint8_t* data, std::size_t len, const udp::endpoint& from);

  asio::any_io_executor ex;
  const SharedEndpointOptions options;
  std::shared_ptr<quic::UdpPort> real;
  std::shared_ptr<DemuxPort> demux;
  std::optional<quic::Endpoint> quic;
  int port = 0;
  struct Answer {
    udp::endpoint from;
    std::string text;
  };
  std::deque<Answer> answers;          // at most kReflexiveQueue
  std::vector<udp::endpoint> queried;  // the servers of the queries waiting now (unmapped)
  co::Waker answered;                  // an answer came, or the endpoint closed
  co::Waker closing;                   // the endpoint closed
  bool closed = false;
  Counters counters;
};

void SharedEndpoint::State::sort(const std::uint8_t* data, std::size_t len,
                                 const udp::endpoint& from) {
  std::string_view d(reinterpret_cast<const char*>(data), len);
  switch (Classify(d)) {
    case DatagramKind::probe:
      real->TrySendTo(asio::buffer(kPunchAck), from, 0);  // errors ignored
      ++counters.probesAnswered;
      break;
    case DatagramKind::ack:
      break;
    case DatagramKind::reflexiveAnswer: {
      // Only a server a query went to is heard; anyone else could fill the queue or name
      // the host's candidate.
      const auto sender = net::Unmap(from);
      const bool asked = std::find(queried.begin(), queried.end(), sender) != queried.end();
      if (!asked || answers.size() >= kReflexiveQueue) {
        ++counters.reflexiveDropped;
        break;
      }
      answers.push_back({sender, ReflexiveAnswerText(d)});
      answered.Wake();
      break;
    }
    case DatagramKind::quic:
      if (!demux->Offer(data, len, from)) ++counters.quicDropped;
      break;
  }
}

namespace {

bool wouldBlock(const net::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The socket's only reader. Any failure short of the close (EINTR, ENOBUFS, ENOMEM, an error an
// ICMP message left on the socket) costs at most that read. One read may bring a run of dozens of
// datagrams (receive offload): after a read that queued some for QUIC, the QUIC side gets its turn
// before the next read, so a burst the queue could not hold at once is not dropped. The loop
// never waits for it: when QUIC does not drain the queue, datagrams beyond it are dropped.
asio::awaitable<void> readLoop(std::shared_ptr<SharedEndpoint::State> st) {
  constexpr int kBatch = 64;  // then the QUIC side and the others get their turn
  std::vector<std::uint8_t> buf(SharedEndpoint::kReadBuffer);
  while (!st->closed) {
    auto ec = co_await st->real->WaitReadable();
    if (st->closed) break;
    if (ec) {
      ++st->counters.readErrors;
      asio::steady_timer pause(st->ex, std::chrono::milliseconds(10));
      co_await pause.async_wait(co::kAwait);
      continue;
    }
    for (int i = 0; i < kBatch && !st->closed; ++i) {
      udp::endpoint from;
      std::size_t segment = 0;
      auto n = st->real->TryReceiveFrom(asio::buffer(buf), from, &segment);
      if (!n) {
        if (wouldBlock(n.error())) break;
        ++st->counters.readErrors;
        continue;
      }
      const std::size_t step = segment ? segment : *n;
      for (std::size_t off = 0; off < *n && !st->closed; off += step) {
        st->sort(buf.data() + off, std::min(step, *n - off), from);
      }
      if (st->demux->Queued() > 0) co_await asio::post(st->ex, co::kAwait);
    }
  }
}

asio::awaitable<void> punchBursts(std::shared_ptr<SharedEndpoint::State> st,
                                  std::vector<udp::endpoint> candidates) {
  for (int burst = 0; burst < st->options.punchBursts && !st->closed; ++burst) {
    for (const auto& c : candidates) st->real->TrySendTo(asio::buffer(kPunchReq), c, 0);
    co_await co::WithTimeout(st->closing.Wait(), st->options.punchGap);
  }
}

}  // namespace

net::Result<std::unique_ptr<SharedEndpoint>> SharedEndpoint::Open(asio::any_io_executor ex,
                                                                  std::int64_t port,
                                                                  SharedEndpointOptions options) {
  if (port < 0 || port > 65535) return make_error_code(boost::system::errc::invalid_argument);
  auto socket = net::OpenUDP(ex, static_cast<unsigned short>(port));
  if (!socket) return socket.error();
  auto creds = selfSignedTLS();
  if (!creds) return creds.error();  // the socket closes with its handle
  auto real = std::make_shared<quic::UdpPort>(std::move(*socket));
  auto st = std::make_shared<State>(ex, std::move(real), std::move(options));
  st->port = st->real->LocalEndpoint().port();
  st->quic.emplace(st->demux, st->options.quic);
  st->quic->Listen(std::move(*creds));
  asio::co_spawn(ex, readLoop(st), asio::detached);
  return std::unique_ptr<SharedEndpoint>(new SharedEndpoint(std::move(st)));
}

SharedEndpoint::~SharedEndpoint() {
  Close();
}

void SharedEndpoint::Close() {
  if (st_->closed) return;
  st_->closed = true;
  st_->quic->Close();  // its CONNECTION_CLOSE packets still leave through the socket
  st_->demux->Close();
  st_->answered.Wake();
  st_->closing.Wake();
  st_->real->Close();
}

asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> SharedEndpoint::Accept() {
  auto st = st_;
  co_return co_await st->quic->Accept();
}

int SharedEndpoint::Port() const {
  return st_->port;
}

SharedEndpoint::Counters SharedEndpoint::Stats() const {
  return st_->counters;
}

void SharedEndpoint::Punch(std::vector<udp::endpoint> candidates) {
  if (st_->closed || candidates.empty()) return;
  if (!st_->options.punchLimiter->Admit(Clock::now())) return;
  if (candidates.size() > kMaxPunchCandidates) candidates.resize(kMaxPunchCandidates);
  asio::co_spawn(st_->ex, punchBursts(st_, std::move(candidates)), asio::detached);
}

asio::awaitable<std::string> SharedEndpoint::reflexive(udp::endpoint server, Duration timeout) {
  auto st = st_;
  if (st->closed) co_return "";
  if (!st->answers.empty()) st->answers.pop_front();  // a late answer to an earlier query
  server = net::Unmap(server);
  st->queried.push_back(server);
  struct Forget {
    State& st;
    udp::endpoint server;
    ~Forget() {
      auto it = std::find(st.queried.begin(), st.queried.end(), server);
      if (it != st.queried.end()) st.queried.erase(it);
    }
  } forget{*st, server};
  if (st->real->TrySendTo(asio::buffer(stun::kQuery), server, 0)) co_return "";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (!st->answers.empty()) {
      State::Answer a = std::move(st->answers.front());
      st->answers.pop_front();
      // The servers end their text with a line feed; a candidate never holds white space.
      std::string text(sys::TrimSpace(a.text));
      if (a.from == server && IsCandidateText(text)) co_return text;
      ++st->counters.reflexiveDropped;  // another server's, or not an address and port
    }
    const auto left = deadline - Clock::now();
    if (st->closed || left <= Duration::zero()) co_return "";
    co_await co::WithTimeout(st->answered.Wait(), left);
  }
}

asio::awaitable<Discovery> SharedEndpoint::Discover(udp::endpoint server1,
                                                    std::optional<udp::endpoint> server2) {
  auto st = st_;
  Discovery d;
  d.candidates = st->options.lanCandidates(st->port);
  auto answer1 = co_await reflexive(server1, st->options.reflexiveTimeout);
  if (answer1.empty()) co_return d;
  d.candidates.push_back(answer1);
  std::string ip1, port1;
  if (!net::SplitHostPort(answer1, &ip1, &port1)) ip1.clear(), port1.clear();
  const bool onInterface = st->options.onLocalInterface(ip1);
  bool portKept = false;
  if (server2) {
    auto answer2 = co_await reflexive(*server2, st->options.reflexiveTimeout);
    std::string ip2, port2;
    portKept = !answer2.empty() && net::SplitHostPort(answer2, &ip2, &port2) && !port1.empty() &&
               port2 == port1;
  }
  if (onInterface || (portKept && port1 == std::to_string(st->port))) {
    d.publicness = Publicness::direct;
  } else {
    d.publicness = portKept ? Publicness::cone : Publicness::nated;
  }
  co_return d;
}

}  // namespace hv::p2p

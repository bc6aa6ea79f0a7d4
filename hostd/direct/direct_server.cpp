#include "hostd/direct/direct_server.h"

#include <charconv>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/hoststate/hoststate.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;

namespace {

// Go's strconv.Atoi: an optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> atoi(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (s.front() == '-' && s.size() == 1) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t directPortSetting(const std::string& portFile) {
  if (const char* env = std::getenv(kDirectPortEnv)) {
    if (auto v = atoi(sys::TrimSpace(env))) return *v;
  }
  if (auto file = sys::ReadOwnedFile(portFile, 64)) {
    if (auto v = atoi(sys::TrimSpace(*file)); v && *v > 0) return *v;
  }
  return kDefaultDirectPort;
}

DirectServer::DirectServer(asio::any_io_executor ex, DirectServerConfig config)
    : ex_(ex), config_(std::move(config)), startedWake_(ex) {}

DirectServer::~DirectServer() {
  if (portMap_) portMap_->stop();
}

asio::awaitable<void> DirectServer::start() {
  auto self = shared_from_this();
  auto readSetting = [file = config_.portFile] { return directPortSetting(file); };
  const auto wanted = co_await co::OnPool(config_.pool, std::move(readSetting));
  if (wanted == 0) {
    sys::Log("p2p: fixed direct port disabled (HARVELIN_DIRECT_PORT=0)");
    co_return;
  }
  auto ep = p2p::SharedEndpoint::Open(ex_, wanted, config_.endpoint);
  if (!ep) {
    ep = p2p::SharedEndpoint::Open(ex_, 0, config_.endpoint);
    if (!ep) {
      sys::Log("p2p: could not open a fixed direct port ({}); falling back to per-connection relay",
               ep.error().message());
      co_return;
    }
    sys::Log("p2p: preferred port {} unavailable; using {}", wanted, (*ep)->Port());
  }
  ep_ = std::move(*ep);
  const int port = ep_->Port();
  auto save = [file = config_.portFile, port] {
    hoststate::writeStateFile(file, std::to_string(port));
    return 0;
  };
  co_await co::OnPool(config_.pool, std::move(save));
  sys::Log(
      "p2p: fixed direct endpoint on udp/{} (open this port in the firewall/security group for "
      "direct connects)",
      port);
  asio::co_spawn(ex_, acceptLoop(), asio::detached);
  asio::co_spawn(ex_, discover(), asio::detached);
  if (config_.portMap) {
    portMap_ = portmap::startPortMap(
        ex_, static_cast<std::uint16_t>(port),
        [] {
          sys::Log(
              "p2p: UPnP port-map succeeded \u2014 advertising this host as directly reachable");
        },
        *config_.portMap);
  }
}

asio::awaitable<void> DirectServer::acceptLoop() {
  auto self = shared_from_this();
  for (;;) {
    auto conn = co_await ep_->Accept();
    if (!conn) co_return;
    asio::co_spawn(ex_, serveConn(std::move(*conn)), asio::detached);
  }
}

namespace {

// What a connection's peer has proven: until one of its streams shows the connect token, at most
// a few of its streams are read and the connection has a deadline.
struct ConnGate {
  explicit ConnGate(asio::any_io_executor ex) : changed(ex) {}
  bool authorized = false;
  bool ended = false;  // the deadline passed without authorization
  std::size_t serving = 0;
  co::Waker changed;
};

}  // namespace

asio::awaitable<void> DirectServer::serveConn(std::shared_ptr<quic::Connection> conn) {
  auto self = shared_from_this();
  if (config_.peers.registerPeerConn) config_.peers.registerPeerConn(conn);
  const std::string peer = conn->RemoteAddress();
  auto gate = std::make_shared<ConnGate>(ex_);
  asio::steady_timer deadline(ex_, config_.authorizeWithin);
  deadline.async_wait([gate, weak = std::weak_ptr(conn)](net::error_code ec) {
    if (ec || gate->authorized) return;
    gate->ended = true;
    gate->changed.Wake();
    if (auto c = weak.lock()) c->CloseWithError(0, "");
  });
  for (;;) {
    while (!gate->authorized && !gate->ended && gate->serving >= config_.unauthorizedStreams) {
      co_await gate->changed.Wait();
    }
    if (gate->ended) break;
    auto stream = co_await conn->AcceptStream();
    if (!stream) break;
    ++gate->serving;
    asio::co_spawn(
        ex_,
        [](std::shared_ptr<DirectServer> self, std::unique_ptr<quic::Stream> s, std::string peer,
           std::shared_ptr<ConnGate> gate) -> asio::awaitable<void> {
          auto authorized = [gate] {
            gate->authorized = true;
            gate->changed.Wake();
          };
          co_await self->config_.bridge(*s, "p2p/" + peer, peer, authorized);
          s->Close();
          --gate->serving;
          gate->changed.Wake();
        }(self, std::move(*stream), peer, gate),
        asio::detached);
  }
  if (config_.peers.unregisterPeerConn) config_.peers.unregisterPeerConn(conn);
  conn->CloseWithError(0, "");
}

asio::awaitable<void> DirectServer::discover() {
  auto self = shared_from_this();
  std::vector<std::string> firstText{config_.reflexive.first}, secondText{config_.reflexive.second};
  auto first = config_.reflexive.first.empty()
                   ? std::vector<asio::ip::udp::endpoint>{}
                   : co_await p2p::ResolveUDPAddrs(std::move(firstText));
  p2p::Discovery d;
  if (first.empty()) {
    // No server to ask: clients on the LAN are still served directly.
    d.candidates = config_.endpoint.lanCandidates(ep_->Port());
  } else {
    // A second server that does not resolve counts as one that does not answer.
    std::optional<asio::ip::udp::endpoint> second;
    if (!config_.reflexive.second.empty()) {
      auto s = co_await p2p::ResolveUDPAddrs(std::move(secondText));
      if (!s.empty()) second = s.front();
    }
    d = co_await ep_->Discover(first.front(), second);
  }
  if (d.publicness == p2p::Publicness::unknown && !noReflexiveLogged_) {
    noReflexiveLogged_ = true;
    sys::Log("p2p: no reflexive-address server answered; direct clients get LAN candidates only");
  }
  {
    std::lock_guard lock(mu_);
    cands_ = d.candidates;
    pub_ = d.publicness;
    discAt_ = config_.now();
  }
  sys::Log("p2p: direct endpoint publicness={}, {} candidates", p2p::Word(d.publicness),
           d.candidates.size());
}

asio::awaitable<std::vector<std::string>> DirectServer::serveOffer(
    std::vector<std::string> clientCandidates) {
  auto self = shared_from_this();
  if (!ep_) co_return std::vector<std::string>{};
  bool stale;
  {
    std::lock_guard lock(mu_);
    stale = cands_.empty() || !discAt_ || config_.now() - *discAt_ > config_.rediscoverAfter;
  }
  if (stale) co_await discover();
  ep_->Punch(co_await p2p::ResolvePunchTargets(std::move(clientCandidates)));
  std::lock_guard lock(mu_);
  co_return cands_;
}

DirectStatus DirectServer::directStatus() const {
  if (!ep_) return {0, "off"};
  if (portMap_ && portMap_->mapped()) return {ep_->Port(), "direct"};
  std::lock_guard lock(mu_);
  return {ep_->Port(), std::string(p2p::Word(pub_))};
}

int DirectServer::Port() const {
  return ep_ ? ep_->Port() : 0;
}

asio::awaitable<void> DirectServer::Shutdown() {
  auto self = shared_from_this();
  if (portMap_) {
    portMap_->stop();
    co_await portMap_->waitStopped(portmap::kShutdownWait);
  }
  if (ep_) ep_->Close();
}

asio::awaitable<std::shared_ptr<DirectServer>> DirectServers::getP2PServer(
    asio::any_io_executor ex, DirectServerConfig config) {
  std::shared_ptr<DirectServer> srv;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    if (!inst_) {
      inst_ = std::make_shared<DirectServer>(ex, std::move(config));
      first = true;
    }
    srv = inst_;
  }
  if (first) {
    co_await srv->start();
    srv->started_ = true;
    srv->startedWake_.Wake();
  }
  while (!srv->started_) co_await srv->startedWake_.Wait();
  co_return srv;
}

std::shared_ptr<DirectServer> DirectServers::current() const {
  std::lock_guard lock(mu_);
  return inst_;
}

}  // namespace hv::hostd

#include "desktop/remote/direct_dial.h"

#include <algorithm>

#include <boost/json/parse.hpp>

#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/http_client.h"
#include "internal/net/udp.h"
#include "internal/p2p/candidates.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"
#include "internal/stun/stun.h"
#include "internal/sys/log.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::udp;

namespace {

constexpr std::size_t kMaxAnswer = 64 * 1024;

// The session stream's receive window grows no further than this: while the page holds the
// reader, the host may have this much on its way, all drawn before an interrupt's prompt. It
// still carries 1 MiB a round trip, more than a page draws.
constexpr std::uint64_t kMaxSessionWindow = 1 << 20;

quic::Config sessionQuic() {
  quic::Config c = p2p::QuicConfig();
  c.maxStreamWindow = kMaxSessionWindow;
  return c;
}

std::string offerBody(const std::string& hostId, const std::vector<std::string>& candidates) {
  std::string body;
  jsonw::Writer w(body);
  w.BeginObject().Field("hostId", hostId).Key("offer").BeginObject();
  w.Key("candidates").BeginArray();
  for (const auto& c : candidates) w.String(c);
  w.EndArray().EndObject().EndObject();
  return body;
}

struct SignalAnswer {
  std::vector<std::string> candidates;
  std::string error;
};

// The answer's `answer.candidates` and `error`; what does not decode stays empty.
SignalAnswer decodeAnswer(std::string_view body) {
  SignalAnswer a;
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return a;
  const json::object& o = v.get_object();
  if (const auto* e = o.if_contains("error"); e && e->is_string()) a.error = e->get_string();
  const auto* answer = o.if_contains("answer");
  const auto* cands =
      answer && answer->is_object() ? answer->get_object().if_contains("candidates") : nullptr;
  if (!cands || !cands->is_array()) return a;
  for (const auto& c : cands->get_array()) {
    if (!c.is_string()) return {{}, a.error};
    a.candidates.emplace_back(c.get_string());
  }
  return a;
}

// The reflexive candidates of `socket`: one from the region's server, else those of the built-in
// pair. Failures only leave them out.
asio::awaitable<std::vector<std::string>> reflexiveCandidates(udp::socket& socket,
                                                              const DirectTarget& t) {
  std::vector<std::string> out;
  const Duration limit = t.timings.reflexiveQuery;
  // Named arguments: GCC 12 miscompiles braced temporaries in co_await expressions.
  if (!t.regionStun.empty()) {
    std::vector<std::string> regionText{t.regionStun};
    auto server = co_await p2p::ResolveUDPAddrs(std::move(regionText));
    if (server.empty()) co_return out;
    auto answer = co_await stun::QueryPacket(socket, server.front(), limit);
    if (answer) out.push_back(*answer);
    co_return out;
  }
  std::vector<std::string> firstText{t.reflexive.first}, secondText{t.reflexive.second};
  auto first = co_await p2p::ResolveUDPAddrs(std::move(firstText));
  auto second = co_await p2p::ResolveUDPAddrs(std::move(secondText));
  if (first.empty() || second.empty()) co_return out;
  auto nat = co_await stun::NATCandidates(socket, first.front(), second.front(), limit);
  if (!nat) co_return out;
  out = std::move(nat->candidates);
  if (nat->symmetric) {
    sys::Log("p2p: symmetric NAT, advertising {} reflexive/predicted candidates", out.size());
  }
  co_return out;
}

}  // namespace

asio::awaitable<TextResult<std::vector<std::string>>> signalConnect(
    const DirectTarget& t, const std::vector<std::string>& candidates, Clock::time_point deadline) {
  net::HttpClient client(std::min(t.timings.signal, TimeLeft(deadline)),
                         t.tls ? t.tls : net::DefaultTlsContext());
  net::HttpRequest req{.method = boost::beast::http::verb::post,
                       .url = t.ctlBase + "/signal/connect",
                       .headers = {{"Content-Type", "application/json"},
                                   {"Authorization", "Bearer " + t.accountToken}},
                       .body = offerBody(t.hostId, candidates)};
  auto res = co_await client.Do(std::move(req), kMaxAnswer);
  if (!res) co_return res.error();
  SignalAnswer a = decodeAnswer(res->body);
  if (!a.candidates.empty()) co_return a.candidates;
  if (!a.error.empty()) co_return TextError{"signal: " + a.error};
  co_return TextError{"no host candidates"};
}

asio::awaitable<TextResult<QuicDialed>> dialQUICTimeout(Clock::time_point deadline,
                                                        std::shared_ptr<quic::DatagramPort> port,
                                                        udp::endpoint peer, Duration limit) {
  auto dialAndOpen = [](std::shared_ptr<quic::DatagramPort> port,
                        udp::endpoint peer) -> asio::awaitable<TextResult<QuicDialed>> {
    auto conn = co_await p2p::DialQUIC(std::move(port), peer, sessionQuic());
    if (!conn) co_return TextError{conn.error().message()};
    auto stream = co_await (*conn)->OpenStream();
    if (!stream) {
      (*conn)->CloseWithError(0, "");
      co_return TextError{stream.error().message()};
    }
    co_return QuicDialed{std::move(*conn), std::move(*stream)};
  };
  auto r = co_await co::WithTimeout(dialAndOpen(std::move(port), peer),
                                    std::min(limit, TimeLeft(deadline)));
  if (!r) co_return TextError{"quic handshake timed out"};
  co_return std::move(*r);
}

asio::awaitable<TextResult<std::unique_ptr<HostStream>>> dialDirect(
    const DirectTarget& t, Clock::time_point deadline, std::set<std::string>* badPeers) {
  auto opened = net::OpenUDP(co_await asio::this_coro::executor, 0);
  if (!opened) co_return TextError{opened.error().message()};
  udp::socket socket = std::move(*opened);
  auto closeSocket = [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  };

  std::vector<std::string> cands = p2p::LocalCandidates(socket.local_endpoint().port());
  for (auto& c : co_await reflexiveCandidates(socket, t)) cands.push_back(std::move(c));
  sys::Log("p2p: {} local candidates, calling signal/connect (host={})", cands.size(), t.hostId);
  auto hostCands = co_await signalConnect(t, cands, deadline);
  if (!hostCands) {
    sys::Log("p2p: signalConnect failed: {}", hostCands.error().text);
    closeSocket();
    co_return hostCands.error();
  }

  auto resolved = co_await p2p::ResolveUDPAddrs(*hostCands);
  std::vector<udp::endpoint> usable;
  for (const auto& ep : resolved) {
    if (!badPeers || !badPeers->contains(net::EndpointText(ep))) usable.push_back(ep);
  }
  if (usable.empty()) usable = resolved;
  sys::Log("p2p: {} host candidates ({} after skipping bad), punching", resolved.size(),
           usable.size());
  auto peer = co_await p2p::Punch(socket, usable, std::min(t.timings.punch, TimeLeft(deadline)));
  if (!peer) {
    sys::Log("p2p: punch failed: {}", peer.error().message());
    closeSocket();
    co_return TextError{peer.error().message()};
  }
  const std::string peerText = net::EndpointText(*peer);

  sys::Log("p2p: punched {}, dialing QUIC", peerText);
  auto port = std::make_shared<quic::UdpPort>(std::move(socket));
  auto quicDialed = co_await dialQUICTimeout(deadline, port, *peer, t.timings.quicHandshake);
  if (!quicDialed) {
    sys::Log("p2p: QUIC to {} failed ({}) — marking bad, will try another candidate", peerText,
             quicDialed.error().text);
    if (badPeers) badPeers->insert(peerText);
    port->Close();
    co_return quicDialed.error();
  }

  auto hs = std::make_unique<HostStream>();
  std::shared_ptr<quic::Connection> conn = quicDialed->conn;
  hs->carrier = std::make_shared<
      std::pair<std::shared_ptr<quic::UdpPort>, std::shared_ptr<quic::Connection>>>(port, conn);
  hs->raw = std::move(quicDialed->stream);
  hs->close = [conn] { conn->CloseWithError(0, ""); };
  hs->release = [port] { port->Close(); };
  auto wrapped = co_await e2eWrap(*hs, t.hostKey, t.hostId);
  if (!wrapped) {
    sys::Log("p2p: e2e handshake failed: {}", wrapped.error().text);
    co_return wrapped.error();
  }
  co_return std::move(hs);
}

std::optional<std::string> directPortAddress(const std::string& ip, std::int64_t port) {
  if (ip.empty() || port <= 0) return std::nullopt;
  return stun::JoinHostPort(ip, static_cast<int>(std::min<std::int64_t>(port, 1 << 30)));
}

}  // namespace hv::desktop::remote

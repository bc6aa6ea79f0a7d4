// One side of the hole-punch rig, run inside a LAN namespace:
//   punch_peer host|client <exchange dir> <server1 ip:port> <server2 ip:port> <punch seconds>
// Gathers candidates (LAN and reflexive, as the per-offer endpoint does), swaps them with the
// other side through files in <exchange dir>, punches, then runs QUIC over the punched socket:
// the client sends 1 MiB on a stream and the host echoes it. Prints one result line:
//   "OK <peer>" (exit 0), "PUNCH FAILED: <error>" (exit 3), "FAILED: <what>" (exit 1).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/p2p/endpoint.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"

namespace hv::p2p {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  return 1;
}

void writeCandidates(const fs::path& file, const std::vector<std::string>& cands) {
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp);
    for (const auto& c : cands) out << c << "\n";
  }
  fs::rename(tmp, file);
}

std::vector<std::string> waitCandidates(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::uint8_t> payload() {
  std::vector<std::uint8_t> b(1 << 20);
  std::mt19937 rng(11);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

asio::awaitable<int> serveEcho(std::shared_ptr<quic::UdpPort> port) {
  auto c = co_await ListenQUIC(port);
  if (!c) co_return fail("quic listen: " + c.error().message());
  auto s = co_await (*c)->AcceptStream();
  if (!s) co_return fail("accept stream: " + s.error().message());
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await (*s)->ReadSome(asio::buffer(buf));
    if (!n) break;
    co_await (*s)->WriteAll(asio::buffer(buf.data(), *n));
  }
  (*s)->ShutdownSend();
  co_await (*c)->Done();  // the client closes once it has its echo
  co_return 0;
}

asio::awaitable<int> sendAndCheck(std::shared_ptr<quic::UdpPort> port, udp::endpoint peer) {
  auto c = co_await DialQUIC(port, peer);
  if (!c) co_return fail("quic dial: " + c.error().message());
  auto s = co_await (*c)->OpenStream();
  if (!s) co_return fail("open stream: " + s.error().message());
  const auto data = payload();
  auto ec = co_await (*s)->WriteAll(asio::buffer(data));
  if (ec) co_return fail(ec.message());
  (*s)->ShutdownSend();
  std::vector<std::uint8_t> got, buf(64 * 1024);
  for (;;) {
    auto n = co_await (*s)->ReadSome(asio::buffer(buf));
    if (!n) break;
    got.insert(got.end(), buf.begin(), buf.begin() + *n);
  }
  if (got != data) co_return fail("echo differs: " + std::to_string(got.size()) + " bytes");
  (*c)->CloseWithError(0, "");
  co_return 0;
}

asio::awaitable<int> run(bool host, fs::path dir, ReflexiveServers servers, Duration punchFor) {
  auto ep = co_await openP2PEndpoint(servers);
  if (!ep) co_return fail("endpoint: " + ep.error().message());
  std::string mine = host ? "host" : "client", theirs = host ? "client" : "host";
  std::ostringstream list;
  for (const auto& c : ep->candidates) list << " " << c;
  std::printf("CANDIDATES%s\n", list.str().c_str());
  writeCandidates(dir / mine, ep->candidates);
  auto peerCands = co_await ResolveUDPAddrs(waitCandidates(dir / theirs));
  auto peer = co_await Punch(ep->socket, peerCands, punchFor);
  if (!peer) {
    std::printf("PUNCH FAILED: %s\n", peer.error().message().c_str());
    co_return 3;
  }
  std::printf("PUNCHED %s\n", net::EndpointText(*peer).c_str());
  auto port = std::make_shared<quic::UdpPort>(std::move(ep->socket));
  int rc = host ? co_await serveEcho(port) : co_await sendAndCheck(port, *peer);
  if (rc == 0) std::printf("OK %s\n", net::EndpointText(*peer).c_str());
  co_return rc;
}

}  // namespace
}  // namespace hv::p2p

int main(int argc, char** argv) {
  using namespace hv;
  if (argc != 6) {
    std::fprintf(stderr, "usage: punch_peer host|client <dir> <server1> <server2> <seconds>\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  boost::asio::io_context io;
  return co::RunBlocking(io, p2p::run(std::string(argv[1]) == "host", argv[2], {argv[3], argv[4]},
                                      std::chrono::seconds(std::stoi(argv[5]))));
}
